/*
 * Simulates USB plug-ins by adding device records to a umockdev testbed and, for a modem,
 * attaching its bootloader's ioctl handler to the device node. add() gives out address and port
 * and enters the device in m_sysPaths, from which unplug() takes it out again. Handlers stay in
 * m_handlers until the destructor detaches them.
 */
#include "usbtestbed.h"

#include <umockdev.h>

#include <QByteArray>
#include <QFile>

#include "dfubootloader.h"

UsbTestbed::UsbTestbed() : m_testbed(umockdev_testbed_new()) {}

UsbTestbed::~UsbTestbed()
{
    // A copy of the keys, because unplug() removes entries from the map.
    const QList<int> addresses = m_sysPaths.keys();
    for (int address : addresses)
        unplug(address);
    // Detaching needs the testbed, so it comes before the testbed's own release; the unref gives
    // back the reference taken in add().
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it) {
        umockdev_testbed_detach_ioctl(m_testbed, node(it.key()).toUtf8().constData(), nullptr);
        g_object_unref(it.value());
    }
    g_object_unref(m_testbed);
    qunsetenv("UMOCKDEV_DIR");
}

bool UsbTestbed::isUnderWrapper()
{
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload.so");
}

QString UsbTestbed::node(int address)
{
    return QStringLiteral("/dev/bus/usb/001/%1").arg(address, 3, 10, QLatin1Char('0'));
}

int UsbTestbed::plug(DfuBootloader *bootloader)
{
    return add(bootloader->descriptors(), bootloader);
}

int UsbTestbed::plug(quint16 vendorId, quint16 productId)
{
    QByteArray descriptors = QByteArray::fromHex("120100020000002000000000000000000001" "090212000101008032" "090400000000000000");
    // USB stores ids low byte first: vendor 0x1234 becomes 34 12 at offsets 8 and 9.
    descriptors[8] = char(vendorId & 0xFF);
    descriptors[9] = char(vendorId >> 8);
    descriptors[10] = char(productId & 0xFF);
    descriptors[11] = char(productId >> 8);
    return add(descriptors, nullptr);
}

int UsbTestbed::add(const QByteArray &descriptors, DfuBootloader *bootloader)
{
    // Counted up even when the plug-in fails, so no address is reused; the first device gets 2.
    const int address = ++m_lastAddress;
    // Ports start at 1, so the 0 that value() gives for an unknown bootloader means none yet.
    int port = bootloader ? m_ports.value(bootloader) : 0;
    if (port == 0) {
        port = ++m_lastPort;
        if (bootloader)
            m_ports.insert(bootloader, port);
    }
    const QString sysPath = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(port);
    // Address 2 shows as 002 in the paths, which must match node(), and as plain 2 in devnum.
    const QString record = QStringLiteral(
        "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%4\n"
        "N: bus/usb/001/%2\n"
        "E: DEVNAME=/dev/bus/usb/001/%2\n"
        "E: DEVTYPE=usb_device\n"
        "E: SUBSYSTEM=usb\n"
        "A: busnum=1\\n\n"
        "A: devnum=%1\\n\n"
        "H: descriptors=%3\n")
        .arg(address)
        .arg(address, 3, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(descriptors.toHex().toUpper()))
        .arg(port);
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, record.toUtf8().constData(), &error)) {
        m_error = QString::fromUtf8(error->message);
        g_error_free(error);
        return -1;
    }
    // Entered before the handler is attached: if that fails, unplug() would ignore an address
    // missing from this map.
    m_sysPaths.insert(address, sysPath);
    if (bootloader) {
        if (!umockdev_testbed_attach_ioctl(m_testbed, node(address).toUtf8().constData(),
                                           bootloader->handler(), &error)) {
            m_error = QString::fromUtf8(error->message);
            g_error_free(error);
            unplug(address);
            return -1;
        }
        m_handlers.insert(address, UMOCKDEV_IOCTL_BASE(g_object_ref(bootloader->handler())));
        DfuBootloader::setNode(bootloader->handler(), node(address));
    }
    return address;
}

void UsbTestbed::unplug(int address, bool announced)
{
    if (!m_sysPaths.contains(address))
        return;
    // The handler stays attached: a flasher still talking to the modem gets ENODEV, as from a real
    // unplug, where a detached handler would close its socket and abort it.
    if (UMockdevIoctlBase *handler = m_handlers.value(address))
        DfuBootloader::setNode(handler, QString());
    // The event refers to the sysfs device, so it goes out before that device is removed.
    if (announced)
        umockdev_testbed_uevent(m_testbed, m_sysPaths.value(address).toUtf8().constData(), "remove");
    umockdev_testbed_remove_device(m_testbed, m_sysPaths.value(address).toUtf8().constData());
    // umockdev leaves the node behind; the kernel removes it.
    QFile::remove(QString::fromUtf8(umockdev_testbed_get_root_dir(m_testbed)) + node(address));
    m_sysPaths.remove(address);
}
