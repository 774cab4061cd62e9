#ifndef BUSPLACE_H
#define BUSPLACE_H

#include <QString>

struct libusb_context;
struct libusb_device;

// Where a device sits on the bus, bus << 8 | address: it keeps this place until it is unplugged.
quint16 busPlace(libusb_device *device);
// The place as the flashing tool takes it, usb:BBB:DDD.
QString placeText(quint16 where);
// Whether a device sits at where now: listed by libusb and its node still there.
bool isOnBus(libusb_context *context, quint16 where);

// libusb's device list, freed on every return.
class UsbDeviceList
{
public:
    explicit UsbDeviceList(libusb_context *context);
    ~UsbDeviceList();
    UsbDeviceList(const UsbDeviceList &) = delete;
    UsbDeviceList &operator=(const UsbDeviceList &) = delete;

    libusb_device **list = nullptr;
    const ssize_t count;
};

#endif // BUSPLACE_H
