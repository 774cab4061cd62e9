#ifndef LINKWORKDIR_H
#define LINKWORKDIR_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class Device;
class ThreadUSB;

// A fresh working directory made current for one test of the device link, the flashing-tool stand-in
// installed there and serving eeprom. The directory current before is current again once it goes.
class LinkWorkDir
{
public:
    explicit LinkWorkDir(const QByteArray &eeprom);
    ~LinkWorkDir();

    // Whether all of that was done.
    bool isReady() const { return ready; }
    QString path() const { return dir.path(); }

private:
    Q_DISABLE_COPY(LinkWorkDir)

    const QString startDir;
    QTemporaryDir dir;
    bool ready = false;
};

// Attaches model to the modem the link sees and reads its values, as the window does; false unless both
// went through.
bool attachAndRead(ThreadUSB &link, Device *model);

#endif // LINKWORKDIR_H
