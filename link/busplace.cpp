#include "busplace.h"

#include <libusb.h>

#include <QFileInfo>

quint16 busPlace(libusb_device *device)
{
    return quint16(libusb_get_bus_number(device) << 8 | libusb_get_device_address(device));
}

QString placeText(quint16 where)
{
    return QStringLiteral("usb:%1:%2").arg(where >> 8, 3, 10, QLatin1Char('0')).arg(where & 0xFF, 3, 10, QLatin1Char('0'));
}

bool isOnBus(libusb_context *context, quint16 where)
{
    // libusb hears of an unplug from a hotplug event that can come after a flasher already failed on
    // the modem; the device node is gone first.
    const QString node = QStringLiteral("/dev/bus/usb/%1/%2").arg(where >> 8, 3, 10, QLatin1Char('0'))
                                 .arg(where & 0xFF, 3, 10, QLatin1Char('0'));
    if (!context || !QFileInfo::exists(node))
        return false;
    const UsbDeviceList devices(context);
    for (ssize_t i = 0; i < devices.count; ++i) {
        if (busPlace(devices.list[i]) == where)
            return true;
    }
    return false;
}

UsbDeviceList::UsbDeviceList(libusb_context *context)
    : count(libusb_get_device_list(context, &list))
{
}

UsbDeviceList::~UsbDeviceList()
{
    if (count >= 0)
        libusb_free_device_list(list, 1);
}
