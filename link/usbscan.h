#ifndef USBSCAN_H
#define USBSCAN_H

#include <QString>
#include <QVector>

struct libusb_context;

// One device on the bus as a scan found it.
struct UsbPresence
{
    quint16 where = 0;       // its bus place (busPlace): new on every plug
    QString port;            // the socket it is plugged in, "1-2.3"; empty when libusb does not know
    QString usbKey;          // its USB ids as a model's ident begins them, "vvvv:pppp;"; empty when unread
    int descriptorError = 0; // libusb's code when its descriptor could not be read
};

// Every device on the bus now, in libusb's order; false when libusb gave no list.
bool scanUsb(libusb_context *context, QVector<UsbPresence> *found);
// The socket of the device at place where now, "1-2.3"; empty when none is there or libusb does not know.
QString usbPortOf(libusb_context *context, quint16 where);
// The port path of a device, "bus-port.port...".
QString usbPortText(int bus, const quint8 *ports, int count);

#endif // USBSCAN_H
