#ifndef USBBUS_H
#define USBBUS_H

#include <QString>
#include <QVector>

// The devices on the USB bus, and the DFU bootloader to use among them.
class UsbBus
{
public:
    struct Device
    {
        quint16 vendorId;
        quint16 productId;
        int bus = 0;
        int address = 0;
    };

    // Lists the bus through libusb; false when libusb cannot.
    static bool list(QVector<Device> *devices);

    // The first device that carries the bootloader of chip (a row of the DFU target table); null when none.
    static const Device *find(const QString &chip, const QVector<Device> &devices);
    // Whether device has the ids of chip's bootloader.
    static bool carries(const Device &device, const QString &chip);
    // The device at a bus place; null when the place holds none.
    static const Device *at(int bus, int address, const QVector<Device> &devices);

    // For a read: the requested chip, or, when the program named only the default chip and its
    // bootloader is absent, the chip of the one other DFU bootloader on the bus; note says why.
    static QString chooseChipToRead(const QString &chip, const QVector<Device> &devices, QString *note);

    // avrdude's name of the device's port, as in /dev/bus/usb/BBB/DDD: "usb:BBB:DDD".
    static QString port(const Device &device);
    // Reads a place written as port() writes it; false when text is not one.
    static bool parsePort(const QString &text, int *bus, int *address);
};

#endif // USBBUS_H
