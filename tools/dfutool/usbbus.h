#ifndef USBBUS_H
#define USBBUS_H

#include <QString>
#include <QVector>

// The vendor and product ids of the devices on the USB bus, and the DFU chip to use among them.
class UsbBus
{
public:
    struct Id
    {
        quint16 vendorId;
        quint16 productId;
    };

    // Lists the bus through libusb; false when libusb cannot.
    static bool list(QVector<Id> *devices);

    // The requested chip, or the chip of the one other DFU bootloader on the bus when the
    // requested one is absent; note says why another chip was taken.
    static QString chooseChip(const QString &chip, const QVector<Id> &devices, QString *note);
};

#endif // USBBUS_H
