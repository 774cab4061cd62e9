#include "linkworkdir.h"

#include <QDir>
#include <QSignalSpy>

#include "fakedfu.h"
#include "link/threadusb.h"

LinkWorkDir::LinkWorkDir(const QByteArray &eeprom)
    : startDir(QDir::currentPath())
{
    ready = dir.isValid() && QDir::setCurrent(dir.path()) && FakeDfu::install() && FakeDfu::setEeprom(eeprom);
}

LinkWorkDir::~LinkWorkDir()
{
    // This runs before dir's destructor removes the folder, so the process has left it by then.
    QDir::setCurrent(startDir);
}

bool attachAndRead(ThreadUSB &link, Device *model)
{
    QSignalSpy attached(&link, &ThreadUSB::attachedDevice);
    QSignalSpy read(&link, &ThreadUSB::operationDone);
    link.setupDevice(model);
    // No event loop runs here, so the signal must have come before setupDevice() returned.
    if (attached.count() != 1)
        return false;
    link.readConfig();
    return read.count() == 1;
}
