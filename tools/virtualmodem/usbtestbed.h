#ifndef USBTESTBED_H
#define USBTESTBED_H

#include <QMap>
#include <QString>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

class DfuBootloader;

// A simulated USB bus (umockdev testbed), seen by child processes through UMOCKDEV_DIR when they
// run under umockdev-wrapper. Devices sit on bus 1; each plug-in gets a new address, as on real USB.
class UsbTestbed
{
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

    // Whether this process runs with umockdev's preload, without which nothing here is seen.
    static bool isUnderWrapper();

    // Plugs a device answered by bootloader; returns its address, or -1 with error() set. Sessions
    // opened on it fail once it is unplugged, as on real USB.
    int plug(DfuBootloader *bootloader);
    // Plugs a device that only shows its ids.
    int plug(quint16 vendorId, quint16 productId);
    // Unannounced, the device is gone without its uevent, as between a real unplug and its hotplug event.
    void unplug(int address, bool announced = true);
    // Node of a plugged device, as in /dev/bus/usb/001/002.
    static QString node(int address);
    QString error() const { return m_error; }

private:
    int add(const QByteArray &descriptors, DfuBootloader *bootloader);

    UMockdevTestbed *m_testbed;
    int m_lastAddress = 1;
    // Each bootloader keeps the hub socket it was first plugged into, as a modem on a real hub does.
    QMap<const DfuBootloader *, int> m_ports;
    int m_lastPort = 0;
    QMap<int, QString> m_sysPaths;
    // With a reference of ours until the bus goes: an unplugged modem's sessions get ENODEV, not a closed socket.
    QMap<int, UMockdevIoctlBase *> m_handlers;
    QString m_error;
};

#endif // USBTESTBED_H
