/*
 * Passes what happens on the link (a modem found, gone or refused, an operation's stage and end)
 * to slots of the window, and the window's requests to accept, write or read back to the link. The
 * models go to the link first, before a signal can arrive through these connections. The function
 * keeps nothing itself: the connections last as long as both objects do.
 */
#include "devicelinkwiring.h"

#include <QApplication>

#include "model/device.h"
#include "ui/setupdevice.h"
#include "link/threadusb.h"

void wireDeviceLink(ThreadUSB *link, SetupDevice *window)
{
    // The window must have read its description by now, since the models are taken from it here.
    link->setModels(window->devices());

    QObject::connect(link, &ThreadUSB::connectedDevice, window, &SetupDevice::connectDevice);
    // A modem that left keeps its page for unwritten edits; one taken for another modem at its place does not.
    QObject::connect(link, &ThreadUSB::disconnectedDevice, window,
                     [link, window] { window->modemLeft(!link->lostToAnotherModem()); });
    // Slots run in the order they were connected, so the window has the place and the image before
    // createDeviceGUI, connected next, starts.
    QObject::connect(link, &ThreadUSB::attachedDevice, window, [link, window] {
        window->setModemPlace(link->place());
        window->setAttachedImage(link->lastImage());
    });
    QObject::connect(link, &ThreadUSB::attachedDevice, window, &SetupDevice::createDeviceGUI);
    QObject::connect(link, &ThreadUSB::updateDevice, window, &SetupDevice::refreshGUI);
    QObject::connect(link, &ThreadUSB::message, window, &SetupDevice::showMessage);
    QObject::connect(link, &ThreadUSB::refusedDevice, window, &SetupDevice::showRefusal);
    QObject::connect(link, &ThreadUSB::operationFailed, window, &SetupDevice::showOperationFailure);
    QObject::connect(link, &ThreadUSB::operationDone, window, &SetupDevice::showOperationDone);
    QObject::connect(link, &ThreadUSB::modemCount, window, &SetupDevice::setModemCount);
    QObject::connect(link, &ThreadUSB::operationStage, window, &SetupDevice::showStage);
    QObject::connect(link, &ThreadUSB::attachFailed, window, &SetupDevice::showAttachFailure);
    // The window cannot repaint while the tool runs: it shows that it is busy, not hung.
    QObject::connect(link, &ThreadUSB::toolRunning, link, [](bool running) {
        // Override cursors stack: each true needs a false after it.
        if (running)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    QObject::connect(window, &SetupDevice::acceptDevice, link, &ThreadUSB::setupDevice);
    QObject::connect(window, &SetupDevice::writeDevice, link, &ThreadUSB::writeConfig);
    QObject::connect(window, &SetupDevice::readDevice, link, &ThreadUSB::readConfig);
}
