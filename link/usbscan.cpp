/*
 * Lists the devices on the bus through libusb and finds the socket of one of them. scanUsb()
 * builds the port path of an entry with usbPortText(), and usbPortOf() runs a whole new scan for a
 * single place, so its answer holds for the moment of the call.
 */
#include "usbscan.h"

#include <libusb.h>

#include <QStringList>

#include "busplace.h"
#include "model/device.h"

namespace {

// USB 3 allows seven tiers of hubs.
const int MostPorts = 7;

} // namespace

QString usbPortText(int bus, const quint8 *ports, int count)
{
    // A count of 0 or a negative libusb code gives no path. Bus 1 with the ports 2 and 3 gives
    // "1-2.3".
    if (count <= 0)
        return QString();
    QStringList path;
    for (int i = 0; i < count; ++i)
        path.append(QString::number(ports[i]));
    return QString::number(bus) + QLatin1Char('-') + path.join(QLatin1Char('.'));
}

bool scanUsb(libusb_context *context, QVector<UsbPresence> *found)
{
    found->clear();
    if (!context)
        return false;
    const UsbDeviceList devices(context);
    if (devices.count < 0)
        return false;
    found->reserve(int(devices.count));
    for (ssize_t i = 0; i < devices.count; ++i) {
        libusb_device *const device = devices.list[i];
        UsbPresence presence;
        presence.where = busPlace(device);
        quint8 ports[MostPorts];
        presence.port = usbPortText(libusb_get_bus_number(device), ports,
                                    libusb_get_port_numbers(device, ports, MostPorts));
        libusb_device_descriptor descriptor;
        presence.descriptorError = libusb_get_device_descriptor(device, &descriptor);
        // A device whose descriptor fails stays in the list with its place, its port and the error
        // code, but an empty usbKey.
        if (presence.descriptorError == 0)
            presence.usbKey = Device::makeIdent(descriptor.idVendor, descriptor.idProduct, QString());
        found->append(presence);
    }
    return true;
}

QString usbPortOf(libusb_context *context, quint16 where)
{
    QVector<UsbPresence> present;
    if (where == 0 || !scanUsb(context, &present))
        return QString();
    for (const UsbPresence &found : qAsConst(present)) {
        if (found.where == where)
            return found.port;
    }
    return QString();
}
