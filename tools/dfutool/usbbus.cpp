/*
 * Reads the ids on the USB bus and decides which chip name to work with. chooseChip() judges a
 * list made earlier by list(), so it touches no hardware itself, and it compares product ids among
 * Atmel devices only.
 */
#include "usbbus.h"

#include <libusb.h>

#include "link/dfutarget.h"

namespace {

const quint16 AtmelVendorId = 0x03EB;

// First table row with this product id, -1 when none.
int rowOfProductId(quint16 productId)
{
    // The table ends at a row with a null name. Chips that share a product id all come out as the
    // first of them.
    for (int row = 0; dfuTargets[row].name; ++row) {
        if (dfuTargets[row].vendorId == AtmelVendorId && dfuTargets[row].productId == productId)
            return row;
    }
    return -1;
}

} // namespace

bool UsbBus::list(QVector<Id> *devices)
{
    libusb_context *context = nullptr;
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
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0)
            devices->append({descriptor.idVendor, descriptor.idProduct});
    }
    // The 1 also drops the reference held on each device, which has to happen before the context
    // is closed.
    libusb_free_device_list(list, 1);
    libusb_exit(context);
    return true;
}

QString UsbBus::chooseChip(const QString &chip, const QVector<Id> &devices, QString *note)
{
    const int requested = dfuTargetIndex(chip);
    if (requested < 0)
        return chip;
    int others = 0;
    int otherRow = -1;
    for (const Id &id : devices) {
        if (id.vendorId != AtmelVendorId)
            continue;
        if (id.productId == dfuTargets[requested].productId)
            return chip;
        const int row = rowOfProductId(id.productId);
        if (row >= 0) {
            ++others;
            otherRow = row;
        }
    }
    // With no other bootloader there is nothing to switch to, and with two the choice would be a
    // guess. Two devices of the same product id also count as two.
    if (others != 1)
        return chip;
    const QString other = QString::fromLatin1(dfuTargets[otherRow].name);
    *note = QStringLiteral("no %1 bootloader (03eb:%2) on the bus; using the %3 bootloader (03eb:%4)")
                .arg(chip)
                .arg(dfuTargets[requested].productId, 4, 16, QLatin1Char('0'))
                .arg(other)
                .arg(dfuTargets[otherRow].productId, 4, 16, QLatin1Char('0'));
    return other;
}
