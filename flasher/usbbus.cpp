/*
 * Lists the USB devices through libusb and matches them with the DFU target table by vendor and
 * product id. list() copies the ids, bus and address of each device it can describe, and the
 * lookups work on that copy without touching the bus again. port() and parsePort() convert between
 * a bus place and its text form.
 */
#include "usbbus.h"

#include <libusb.h>

#include <QRegularExpression>

#include "model/dfutarget.h"

namespace {

const quint16 AtmelVendorId = 0x03EB;
// The chip the program names when it knows no better one (a model without its own chip).
const char DefaultChip[] = "atxmega32a4u";

// First table row with this product id, -1 when none.
int rowOfProductId(quint16 productId)
{
    // The table ends with a row whose name is null.
    for (int row = 0; dfuTargets[row].name; ++row) {
        if (dfuTargets[row].vendorId == AtmelVendorId && dfuTargets[row].productId == productId)
            return row;
    }
    return -1;
}

} // namespace

bool UsbBus::list(QVector<Device> *devices)
{
    libusb_context *context = nullptr;
    // Each listing has its own libusb context, which must be closed on every path after this
    // point.
    if (libusb_init(&context) != 0)
        return false;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        libusb_exit(context);
        return false;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        // A device whose descriptor cannot be read is left out; the listing still succeeds.
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0) {
            devices->append({descriptor.idVendor, descriptor.idProduct, libusb_get_bus_number(list[i]),
                             libusb_get_device_address(list[i])});
        }
    }
    // The 1 also drops the reference held on each device. That is possible because devices keeps
    // plain numbers, and it must come before libusb_exit().
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    return true;
}

const UsbBus::Device *UsbBus::find(const QString &chip, const QVector<Device> &devices)
{
    // The result points into the caller's vector and is valid only while that stays unchanged; the
    // same goes for at().
    for (const Device &device : devices) {
        if (carries(device, chip))
            return &device;
    }
    return nullptr;
}

bool UsbBus::carries(const Device &device, const QString &chip)
{
    const int row = dfuTargetIndex(chip);
    // An unknown chip has row -1, and the first test keeps it from indexing the table.
    return row >= 0 && device.vendorId == dfuTargets[row].vendorId && device.productId == dfuTargets[row].productId;
}

const UsbBus::Device *UsbBus::at(int bus, int address, const QVector<Device> &devices)
{
    for (const Device &device : devices) {
        if (device.bus == bus && device.address == address)
            return &device;
    }
    return nullptr;
}

QString UsbBus::chooseChipToRead(const QString &chip, const QVector<Device> &devices, QString *note)
{
    // Any chip other than the default is taken as a deliberate choice, and a default chip that is
    // present needs no replacement.
    if (chip.compare(QLatin1String(DefaultChip), Qt::CaseInsensitive) != 0 || find(chip, devices))
        return chip;
    int others = 0;
    int otherRow = -1;
    for (const Device &device : devices) {
        if (device.vendorId != AtmelVendorId)
            continue;
        const int row = rowOfProductId(device.productId);
        if (row >= 0) {
            ++others;
            otherRow = row;
        }
    }
    // A replacement must be unambiguous. With two known bootloaders plugged in, even of the same
    // kind, the named chip is returned with no note, and the caller then finds it missing.
    if (others != 1)
        return chip;
    const QString other = QString::fromLatin1(dfuTargets[otherRow].name);
    *note = QStringLiteral("no %1 bootloader (03eb:%2) on the bus; reading the %3 bootloader (03eb:%4)")
                .arg(chip)
                .arg(dfuTargets[dfuTargetIndex(chip)].productId, 4, 16, QLatin1Char('0'))
                .arg(other)
                .arg(dfuTargets[otherRow].productId, 4, 16, QLatin1Char('0'));
    return other;
}

QString UsbBus::port(const Device &device)
{
    // Bus 1, address 5 gives "usb:001:005"; the zero padding matches the three digits parsePort()
    // asks for.
    return QStringLiteral("usb:%1:%2").arg(device.bus, 3, 10, QLatin1Char('0')).arg(device.address, 3, 10, QLatin1Char('0'));
}

bool UsbBus::parsePort(const QString &text, int *bus, int *address)
{
    static const QRegularExpression pattern(QStringLiteral("^usb:(\\d{3}):(\\d{3})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // Without a match bus and address keep their values, so DfuTool can try this on any last
    // argument.
    if (!match.hasMatch())
        return false;
    *bus = match.captured(1).toInt();
    *address = match.captured(2).toInt();
    return true;
}
