/*
 * Plays an Atmel DFU bootloader behind umockdev, so that flashers built on libusb 0.1 or 1.0 can
 * read and write a simulated chip. ioctl() and read() unpack a client's usbfs calls, control()
 * answers the USB and DFU requests in them, and command() and upload() carry out the FLIP protocol
 * on the EEPROM and flash images. A read takes two steps: command() notes the range and upload()
 * delivers it. The worker thread and the owner's thread share the state under m_mutex, while the
 * plugged node lies on the handler under GLib's own lock.
 */
#include "dfubootloader.h"

#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>

#include "model/dfutarget.h"

namespace {

const qint32 XmegaFamily = 8;
// The handler's data naming the node it is plugged at.
const char NodeKey[] = "setupdevice-plugged-node";

// g_object_dup_data() calls this under its lock, so the string cannot be replaced and freed
// halfway. With no node set it gets null, which g_strdup() hands back as null.
gpointer copyNode(gpointer node, gpointer)
{
    return g_strdup(static_cast<const char *>(node));
}
// Command addresses have 16 bits, so a page number picks the 64 KB block: page 1 with address
// 0x0010 means byte 0x10010.
const int PageBytes = 0x10000;

enum DfuRequest { Detach = 0, Dnload = 1, Upload = 2, GetStatus = 3, ClrStatus = 4, GetState = 5,
                  Abort = 6 };
// control() derives the state from m_status: idle while it is Ok, error otherwise.
enum DfuState { DfuIdle = 2, DfuError = 10 };

// FLIP v2 memory units.
enum Unit { Flash = 0, Eeprom = 1, Security = 2, Configuration = 3, Bootloader = 4, Signature = 5,
            User = 6 };

// Signature bytes from avrdude.conf, which avrdude compares with what the bootloader gives.
struct PartSignature
{
    const char *chip;
    quint8 bytes[3];
};
const PartSignature Signatures[] = {
    {"at90usb1287", {0x1e, 0x97, 0x82}}, {"at90usb1286", {0x1e, 0x97, 0x82}},
    {"at90usb1287-4k", {0x1e, 0x97, 0x82}}, {"at90usb1286-4k", {0x1e, 0x97, 0x82}},
    {"at90usb647", {0x1e, 0x96, 0x82}}, {"at90usb646", {0x1e, 0x96, 0x82}},
    {"at90usb162", {0x1e, 0x94, 0x82}}, {"at90usb82", {0x1e, 0x93, 0x82}},
    {"atmega32u4", {0x1e, 0x95, 0x87}}, {"atmega32u2", {0x1e, 0x95, 0x8a}},
    {"atmega16u4", {0x1e, 0x94, 0x88}}, {"atmega16u2", {0x1e, 0x94, 0x89}},
    {"atmega8u2", {0x1e, 0x93, 0x89}},
    {"atxmega64a1u", {0x1e, 0x96, 0x4e}}, {"atxmega128a1u", {0x1e, 0x97, 0x4c}},
    {"atxmega64a3u", {0x1e, 0x96, 0x42}}, {"atxmega128a3u", {0x1e, 0x97, 0x42}},
    {"atxmega192a3u", {0x1e, 0x97, 0x44}}, {"atxmega256a3u", {0x1e, 0x98, 0x42}},
    {"atxmega16a4u", {0x1e, 0x94, 0x41}}, {"atxmega32a4u", {0x1e, 0x95, 0x41}},
    {"atxmega64a4u", {0x1e, 0x96, 0x46}}, {"atxmega128a4u", {0x1e, 0x97, 0x46}},
    {"atxmega256a3bu", {0x1e, 0x98, 0x43}}, {"atxmega64b1", {0x1e, 0x96, 0x52}},
    {"atxmega128b1", {0x1e, 0x97, 0x4d}}, {"atxmega64b3", {0x1e, 0x96, 0x51}},
    {"atxmega128b3", {0x1e, 0x97, 0x4b}}, {"atxmega64c3", {0x1e, 0x96, 0x49}},
    {"atxmega128c3", {0x1e, 0x97, 0x52}}, {"atxmega256c3", {0x1e, 0x98, 0x46}},
    {"atxmega384c3", {0x1e, 0x98, 0x45}}, {"atxmega16c4", {0x1e, 0x94, 0x43}},
    {"atxmega32c4", {0x1e, 0x95, 0x44}},
};

// FLIP sends its addresses high byte first, so 12 34 is 0x1234; the USB setup fields elsewhere are
// low byte first.
quint16 word(const quint8 *bytes)
{
    return quint16(bytes[0] << 8 | bytes[1]);
}

// Memory of the client's process, or null when it cannot be read: a flasher killed mid-transfer
// leaves nothing to read it from.
UMockdevIoctlData *resolve(UMockdevIoctlData *data, gulong offset, gsize length)
{
    // offset is where the pointer lies within data, and length is how much to fetch from where it
    // points. The error text is dropped, as null tells the caller enough. A result that is not
    // null holds a reference the caller must release.
    GError *error = nullptr;
    UMockdevIoctlData *resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error)
        g_error_free(error);
    return resolved;
}

// The answer to a client whose memory is gone; it is dead or dying and reads no more.
void gone(UMockdevIoctlClient *client)
{
    umockdev_ioctl_client_complete(client, -1, EFAULT);
}

} // namespace

// umockdev's signal handlers, on its worker thread.
struct DfuBootloaderCallbacks
{
    // TRUE tells umockdev that the call was handled, so the method behind it must complete the
    // client on each of its paths.
    static gboolean ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<DfuBootloader *>(self)->ioctl(client);
        return TRUE;
    }
    static gboolean read(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<DfuBootloader *>(self)->read(client);
        return TRUE;
    }
    // A new open() of the node starts reading the descriptors from their beginning; a closed
    // one leaves nothing to reap.
    static void clientChanged(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<DfuBootloader *>(self)->forget(client);
    }
};

DfuBootloader::DfuBootloader(const QString &chip, const QByteArray &eeprom, const QByteArray &flash)
    : m_handler(umockdev_ioctl_base_new()), m_chip(chip.toLower()), m_signature(signature(chip)),
      m_eeprom(eeprom), m_flash(flash)
{
    const int row = dfuTargetIndex(chip);
    if (row >= 0) {
        const DfuTarget &target = dfuTargets[row];
        m_xmega = target.deviceType == XmegaFamily;
        m_vendorId = target.vendorId;
        m_productId = target.productId;
        // Pads with FF, the value of erased memory, or cuts, so the image has exactly the chip's
        // EEPROM size. The address checks in command() rest on that size. An unknown chip keeps
        // the image as given.
        m_eeprom = m_eeprom.leftJustified(int(target.eepromMemorySize), '\xFF', true);
    }
    // XMEGA bootloaders have a 64-byte control endpoint, the AVR ones 32.
    m_packetSize = m_xmega ? 64 : 32;
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(DfuBootloaderCallbacks::ioctl), this);
    g_signal_connect(m_handler, "handle-read", G_CALLBACK(DfuBootloaderCallbacks::read), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(DfuBootloaderCallbacks::clientChanged), this);
    g_signal_connect(m_handler, "client-vanished", G_CALLBACK(DfuBootloaderCallbacks::clientChanged), this);
}

DfuBootloader::~DfuBootloader()
{
    // The handlers hold a bare pointer to this object, and the handler may outlive it through
    // other references, so they are disconnected first.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    g_object_unref(m_handler);
    // Transfers finished but not reaped still hold the reference that resolve() gave.
    for (const QQueue<UMockdevIoctlData *> &queue : qAsConst(m_finished)) {
        for (UMockdevIoctlData *urb : queue)
            umockdev_ioctl_data_unref(urb);
    }
}

QByteArray DfuBootloader::signature(const QString &chip)
{
    for (const PartSignature &part : Signatures) {
        if (chip.compare(QLatin1String(part.chip), Qt::CaseInsensitive) == 0)
            return QByteArray(reinterpret_cast<const char *>(part.bytes), 3);
    }
    // Three bytes for an unknown chip too, so that command() can index the signature without a
    // check.
    return QByteArray(3, '\0');
}

// Two blocks of 18 bytes: the device descriptor, then the configuration with its interface, whose
// total length 0x12 it states itself. control() splits them at byte 18, so a change of length here
// has to be made there as well.
QByteArray DfuBootloader::descriptors() const
{
    const quint8 bytes[] = {
        // device: USB 2.0, class (DFU on AVR, in the interface on XMEGA), control packet size, ids, one configuration
        0x12, 0x01, 0x00, 0x02, quint8(m_xmega ? 0x00 : 0xFE), quint8(m_xmega ? 0x00 : 0x01), 0x00,
        quint8(m_packetSize),
        quint8(m_vendorId & 0xFF), quint8(m_vendorId >> 8),
        quint8(m_productId & 0xFF), quint8(m_productId >> 8),
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
        // configuration 1 with one interface, bus powered, 100 mA
        0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
        // interface 0, no endpoints: vendor specific on XMEGA (FLIP v2), DFU mode on AVR
        0x09, 0x04, 0x00, 0x00, 0x00, quint8(m_xmega ? 0xFF : 0xFE), quint8(m_xmega ? 0x00 : 0x01),
        quint8(m_xmega ? 0x00 : 0x02), 0x00,
    };
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

// The lock is needed because the worker thread may be programming a block. The copy returned does
// not change with later writes.
QByteArray DfuBootloader::eeprom() const
{
    QMutexLocker locker(&m_mutex);
    return m_eeprom;
}

QByteArray DfuBootloader::flash() const
{
    QMutexLocker locker(&m_mutex);
    return m_flash;
}

// The size stays that of the chip: a longer image is cut and a shorter one filled up with FF.
void DfuBootloader::setEeprom(const QByteArray &eeprom)
{
    QMutexLocker locker(&m_mutex);
    m_eeprom = eeprom.leftJustified(m_eeprom.size(), '\xFF', true);
}

// While set, command() refuses to read, check or program flash and EEPROM; the signature stays
// readable. A chip erase by the flasher clears it again.
void DfuBootloader::setProtected(bool isProtected)
{
    QMutexLocker locker(&m_mutex);
    m_protected = isProtected;
}

// EEPROM blocks are then accepted but not stored, so the flasher learns of the loss only by
// reading back. Flash is not affected.
void DfuBootloader::setLosingWrites(bool losing)
{
    QMutexLocker locker(&m_mutex);
    m_losingWrites = losing;
}

// The path is set first because saveMemory() looks it up. The file gets the present contents at
// once, replacing what it held.
void DfuBootloader::keepEepromIn(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_eepromFile = path;
    saveMemory(&m_eeprom);
}

void DfuBootloader::keepFlashIn(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_flashFile = path;
    saveMemory(&m_flash);
}

// Called with m_mutex held, before a command uses the EEPROM, so that changes made to the file
// from outside are seen. If the file cannot be opened, the image in memory stays.
void DfuBootloader::loadEeprom()
{
    if (m_eepromFile.isEmpty())
        return;
    QFile file(m_eepromFile);
    if (file.open(QIODevice::ReadOnly))
        m_eeprom = file.readAll().leftJustified(m_eeprom.size(), '\xFF', true);
}

// The address of the memory tells which file belongs to it, so callers must pass the member
// itself; a copy would match neither and nothing would be saved. Needs m_mutex held.
void DfuBootloader::saveMemory(const QByteArray *memory)
{
    const QString path = memory == &m_eeprom ? m_eepromFile : memory == &m_flash ? m_flashFile : QString();
    if (path.isEmpty())
        return;
    // Whole for a reader at any moment, but not synced: a sync per block would make every modem on the
    // bus wait for the disk in turn, which no real hub does.
    const QString temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(*memory) == memory->size()) {
        // Closing writes out what QFile still buffers. Only then may the rename put the new file
        // in place of the old one, in one step for a reader. When opening or writing fails, the
        // old file stays.
        file.close();
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
    }
}

// The number of Abort requests received, which control() takes as the start of a session.
int DfuBootloader::sessions() const
{
    QMutexLocker locker(&m_mutex);
    return m_sessions;
}

// An empty node means unplugged. The handler owns the copied string and frees it with g_free when
// it is replaced. No m_mutex is taken, so this does not wait for a transfer in progress.
void DfuBootloader::setNode(UMockdevIoctlBase *handler, const QString &node)
{
    g_object_set_data_full(G_OBJECT(handler), NodeKey, node.isEmpty() ? nullptr : g_strdup(qPrintable(node)), g_free);
}

// after is the number of EEPROM blocks still let through: 0 refuses the next one, 2 lets two pass
// and refuses the third. The counter then stands at -1, so a fault fires once; a negative value
// arms none.
void DfuBootloader::armWriteFault(int after, const std::function<void()> &action)
{
    QMutexLocker locker(&m_mutex);
    m_faultAfter = after;
    m_faultAction = action;
    m_faultFired = false;
}

// Counts like armWriteFault(), but the chosen block is stored normally and only its answer waits
// until the action has run. A block refused by a fault is not counted here.
void DfuBootloader::armWriteHold(int after, const std::function<void()> &action)
{
    QMutexLocker locker(&m_mutex);
    m_holdAfter = after;
    m_holdAction = after >= 0 ? action : nullptr;
    m_holdFired = false;
}

// Compares with the node the client opened, so after a replug under another node the old clients
// count as unplugged.
bool DfuBootloader::isPlugged(UMockdevIoctlClient *client) const
{
    // A copy taken under GLib's lock: the bus may replace the node meanwhile.
    char *node = static_cast<char *>(g_object_dup_data(G_OBJECT(m_handler), NodeKey, copyNode, nullptr));
    const bool plugged = node && strcmp(node, umockdev_ioctl_client_get_devnode(client)) == 0;
    g_free(node);
    return plugged;
}

bool DfuBootloader::runFault(QMutexLocker *locker, UMockdevIoctlClient *client)
{
    // The action is taken out and the flags are reset before it runs, so it can arm the next fault
    // without that being wiped afterwards. The mutex is released because the action may call
    // methods that lock it. True means the client's device is gone since then.
    const std::function<void()> action = m_faultAction;
    m_faultAction = nullptr;
    m_faultFired = false;
    locker->unlock();
    if (action)
        action();
    locker->relock();
    return !isPlugged(client);
}

// The flasher stays blocked in its ioctl while the action runs, with the block already in memory.
// Taking the action out and unlocking serve the same ends as in runFault().
void DfuBootloader::runHold(QMutexLocker *locker)
{
    const std::function<void()> action = m_holdAction;
    m_holdAction = nullptr;
    m_holdFired = false;
    locker->unlock();
    if (action)
        action();
    locker->relock();
}

void DfuBootloader::ioctl(UMockdevIoctlClient *client)
{
    // Each path from here completes the client once: through gone(), by an error and return, or at
    // the end with result. A path without it would leave the flasher hanging.
    QMutexLocker locker(&m_mutex);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    if (qEnvironmentVariableIsSet("DFUSIM_TRACE"))
        fprintf(stderr, "dfusim: ioctl %lx\n", umockdev_ioctl_client_get_request(client));
    // A gone device still hands back what it finished: libusb 1.0 would wait out a transfer
    // whose reaping fails, as it learns of a disconnect only from poll(), which a socket never gives.
    const bool reapsFinished = umockdev_ioctl_client_get_request(client) == USBDEVFS_REAPURBNDELAY
        && !m_finished.value(client).isEmpty();
    if (!isPlugged(client) && !reapsFinished) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    long result = 0;
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *capabilities = resolve(arg, 0, sizeof(__u32));
        if (!capabilities)
            return gone(client);
        // Zero offers none of the optional usbfs features, so libusb uses none of them.
        memset(capabilities->data, 0, sizeof(__u32));
        umockdev_ioctl_data_unref(capabilities);
        break;
    }
    case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData *info = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
        if (!info)
            return gone(client);
        const QByteArray node = QByteArray(umockdev_ioctl_client_get_devnode(client));
        auto *connectInfo = reinterpret_cast<usbdevfs_connectinfo *>(info->data);
        // The device number is the last part of the node's path: /dev/bus/usb/001/005 gives 5.
        connectInfo->devnum = node.mid(node.lastIndexOf('/') + 1).toUInt();
        connectInfo->slow = 0;
        umockdev_ioctl_data_unref(info);
        break;
    }
    // Succeed without effect, since neither a configuration nor a claimed interface is tracked.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
        break;
    case USBDEVFS_CONTROL: { // libusb 0.1: one synchronous control transfer
        UMockdevIoctlData *transferData = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
        if (!transferData)
            return gone(client);
        auto *transfer = reinterpret_cast<usbdevfs_ctrltransfer *>(transferData->data);
        // Puts the fields back into the eight bytes sent on the wire, low byte first, so that
        // control() serves both libusb generations. A wValue of 0x0100 becomes 00 01.
        quint8 setup[8] = {transfer->bRequestType, transfer->bRequest,
                           quint8(transfer->wValue), quint8(transfer->wValue >> 8),
                           quint8(transfer->wIndex), quint8(transfer->wIndex >> 8),
                           quint8(transfer->wLength), quint8(transfer->wLength >> 8)};
        QByteArray scratch(transfer->wLength, '\0');
        UMockdevIoctlData *buffer = nullptr;
        if (transfer->wLength > 0) {
            buffer = resolve(transferData, offsetof(usbdevfs_ctrltransfer, data), transfer->wLength);
            if (!buffer) {
                umockdev_ioctl_data_unref(transferData);
                return gone(client);
            }
        }
        // Without a data stage there is no client buffer, and scratch gives control() a valid
        // pointer instead.
        quint8 *data = buffer ? buffer->data : reinterpret_cast<quint8 *>(scratch.data());
        const Reply reply = control(setup, data);
        if (buffer)
            umockdev_ioctl_data_unref(buffer);
        umockdev_ioctl_data_unref(transferData);
        // Run here and not in command(), which has no locker to release. By now the block is
        // stored and the client's memory is released.
        if (m_holdFired)
            runHold(&locker);
        // An action that leaves the device plugged falls through to the stall set by command(), so
        // the flasher sees EPIPE; after an unplug it sees ENODEV.
        if (m_faultFired && runFault(&locker, client)) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        if (reply.stall) {
            umockdev_ioctl_client_complete(client, -1, EPIPE);
            return;
        }
        result = reply.length;
        break;
    }
    case USBDEVFS_SUBMITURB: { // libusb 1.0: a control URB, finished at once and reaped later
        UMockdevIoctlData *urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
        if (!urbData)
            return gone(client);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        UMockdevIoctlData *buffer =
            urb->buffer_length > 0 ? resolve(urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length)) : nullptr;
        // A control URB starts with eight setup bytes, so an empty buffer is answered like an
        // unreadable one.
        if (!buffer) {
            umockdev_ioctl_data_unref(urbData);
            return gone(client);
        }
        // wLength comes from the client, low byte first. The test below makes sure that the buffer
        // holds the setup and that many bytes: a wLength of 512 needs 520. Otherwise control()
        // would reach past its end.
        const int wLength = urb->buffer_length >= 8 ? buffer->data[6] | buffer->data[7] << 8 : 0;
        Reply reply;
        if (urb->buffer_length >= 8 && urb->buffer_length >= 8 + wLength)
            reply = control(buffer->data, buffer->data + 8);
        else
            reply.stall = true;
        // A stall belongs to the transfer, not to the submission: the ioctl succeeds and the
        // client finds EPIPE when it reaps. The length leaves out the eight setup bytes.
        urb->status = reply.stall ? -EPIPE : 0;
        urb->actual_length = reply.stall ? 0 : reply.length;
        umockdev_ioctl_data_unref(buffer);
        if (m_holdFired)
            runHold(&locker);
        // After an unplug the URB is not queued, so its reference is dropped here. With the device
        // still plugged the refused transfer is queued as stalled.
        if (m_faultFired && runFault(&locker, client)) {
            umockdev_ioctl_data_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        // Reaped later by the same client; the queue keeps the reference resolve gave.
        m_finished[client].enqueue(urbData);
        break;
    }
    case USBDEVFS_REAPURBNDELAY: {
        QQueue<UMockdevIoctlData *> &finished = m_finished[client];
        if (finished.isEmpty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return;
        }
        // The oldest comes first. The client's slot receives the address of its own URB, by which
        // it recognises the transfer. The queue no longer holds the reference, so it is dropped
        // even when the slot cannot be read.
        UMockdevIoctlData *urbData = finished.dequeue();
        UMockdevIoctlData *slot = resolve(arg, 0, sizeof(void *));
        if (slot) {
            umockdev_ioctl_data_set_ptr(slot, 0, urbData);
            umockdev_ioctl_data_unref(slot);
        }
        umockdev_ioctl_data_unref(urbData);
        if (!slot)
            return gone(client);
        break;
    }
    // ENOTTY is the usual answer to a request a device does not know.
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
    umockdev_ioctl_client_complete(client, result, 0);
}

void DfuBootloader::read(UMockdevIoctlClient *client)
{
    // libusb 0.1 reads the descriptors from the device node, from where its last read stopped.
    QMutexLocker locker(&m_mutex);
    if (!isPlugged(client)) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *buffer = umockdev_ioctl_client_get_arg(client);
    if (!buffer)
        return gone(client);
    const QByteArray all = descriptors();
    // A client not seen before starts at 0. After a read of 18 bytes the next one begins with the
    // configuration; at 36 count is 0, which the client takes as the end of the file.
    int &position = m_readPositions[client];
    const int count = qMin(int(buffer->data_len), all.size() - position);
    if (qEnvironmentVariableIsSet("DFUSIM_TRACE"))
        fprintf(stderr, "dfusim: read %d at %d\n", int(buffer->data_len), position);
    if (count > 0)
        memcpy(buffer->data, all.constData() + position, size_t(count));
    position += qMax(count, 0);
    umockdev_ioctl_client_complete(client, qMax(count, 0), 0);
}

void DfuBootloader::forget(UMockdevIoctlClient *client)
{
    // Runs both when a client connects and when it vanishes. The maps are keyed by the client's
    // address, which a later client may get again, so nothing may stay behind under it.
    QMutexLocker locker(&m_mutex);
    m_readPositions.remove(client);
    for (UMockdevIoctlData *urb : m_finished.take(client))
        umockdev_ioctl_data_unref(urb);
}

// data must have room for the length given in setup; both callers see to that. A stall in the
// reply is the only sign of refusal, and the reason waits in m_status for GetStatus.
DfuBootloader::Reply DfuBootloader::control(quint8 *setup, quint8 *data)
{
    const int requestType = setup[0];
    const int request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    const int length = setup[6] | setup[7] << 8;
    if (qEnvironmentVariableIsSet("DFUSIM_TRACE"))
        fprintf(stderr, "dfusim: control %s\n", QByteArray(reinterpret_cast<char *>(setup), 8).toHex(' ').constData());
    Reply reply;
    if (requestType == 0x80 && request == 6) { // GET_DESCRIPTOR
        const QByteArray all = descriptors();
        // The high byte of wValue is the descriptor type, 1 for device and 2 for configuration;
        // others stall. A host that asks for the first 9 bytes of the configuration gets just
        // these and learns the total of 18 from them.
        const QByteArray wanted = (value >> 8) == 1 ? all.left(18) : (value >> 8) == 2 ? all.mid(18) : QByteArray();
        if (wanted.isEmpty()) {
            reply.stall = true;
            return reply;
        }
        reply.length = qMin(length, wanted.size());
        memcpy(data, wanted.constData(), size_t(reply.length));
        return reply;
    }
    // Bits 5 and 6 hold the request type: 0x21 and 0xA1 both leave 0x20, a class request.
    if ((requestType & 0x60) != 0x20) // not a class request: accepted, nothing to say
        return reply;
    switch (request) {
    case Dnload:
        return command(data, length);
    case Upload:
        return upload(data, length);
    case GetStatus: {
        // Status, a poll timeout of three zero bytes so the host need not wait, the state and a
        // string index. Reading it does not clear an error; that takes Abort or ClrStatus.
        const quint8 status[6] = {m_status, 0, 0, 0, quint8(m_status == Ok ? DfuIdle : DfuError), 0};
        reply.length = qMin(length, 6);
        memcpy(data, status, size_t(reply.length));
        return reply;
    }
    case GetState:
        if (length >= 1) {
            data[0] = quint8(m_status == Ok ? DfuIdle : DfuError);
            reply.length = 1;
        }
        return reply;
    // Drops an error and a pending read, but the selected unit and page stay as they were.
    case Abort:
        ++m_sessions;
        m_status = Ok;
        m_read = nullptr;
        return reply;
    case ClrStatus:
        m_status = Ok;
        m_read = nullptr;
        return reply;
    case Detach:
        return reply;
    default:
        return fail(ErrStalledPacket);
    }
}

DfuBootloader::Reply DfuBootloader::fail(Status status)
{
    // Kept for the GetStatus that follows. The pending read is dropped, so an Upload after a
    // refused command cannot deliver data of an earlier one.
    m_status = status;
    m_read = nullptr;
    Reply reply;
    reply.stall = true;
    return reply;
}

// On XMEGA the unit selected earlier decides and v1Memory is ignored; on AVR the command itself
// names the memory. The small units are built afresh in a member, because m_read points at it
// until a later Upload. Null means no such memory.
QByteArray *DfuBootloader::memory(int v1Memory)
{
    if (m_xmega) {
        if (m_unit == Flash)
            return &m_flash;
        if (m_unit == Eeprom)
            return &m_eeprom;
        m_unitScratch = unitBytes(m_unit);
        return &m_unitScratch;
    }
    if (v1Memory == 0)
        return &m_flash;
    if (v1Memory == 1)
        return &m_eeprom;
    return nullptr;
}

QByteArray DfuBootloader::unitBytes(int unit) const
{
    switch (unit) {
    case Security:
        return QByteArray(1, m_protected ? '\x01' : '\x00');
    case Configuration:
        return QByteArray(6, '\xFF');
    case Bootloader:
        // The explicit length keeps the zero bytes, at which a C string would end.
        return QByteArray("\x10\x00\x00", 3);
    case Signature:
        return m_signature + QByteArray(1, '\0');
    case User:
        return QByteArray(256, '\xFF');
    // An empty unit has no valid address, so command() refuses any range in it.
    default:
        return QByteArray();
    }
}

// Carries out one FLIP command: the first byte is its group, the second its form. An accepted
// reply reports the whole length as taken; results follow through Upload or GetStatus.
DfuBootloader::Reply DfuBootloader::command(const quint8 *data, int length)
{
    Reply accepted;
    accepted.length = length;
    // An empty download, with which DFU ends a transfer, is accepted; a single byte is no command.
    if (length < 2)
        return length == 0 ? accepted : fail(ErrStalledPacket);
    const int group = data[0];
    const int what = data[1];
    // XMEGA has units and a 16-bit page: 06 03 01 00 02 selects page 2. AVR has a one-byte page
    // alone: 06 03 00 01 selects page 1. The choice lasts until the next select command.
    if (group == 0x06 && length >= 4 && what == 0x03) { // select memory unit or page
        if (m_xmega && data[2] == 0x00) {
            if (data[3] > User)
                return fail(ErrStalledPacket);
            m_unit = data[3];
        } else if (m_xmega && data[2] == 0x01 && length >= 5) {
            m_page = word(data + 3);
        } else if (!m_xmega && data[2] == 0x00) {
            m_page = data[3];
        } else {
            return fail(ErrStalledPacket);
        }
        return accepted;
    }
    if (group == 0x05 && !m_xmega && length >= 3) { // FLIP v1 configuration byte
        const quint8 config[] = {0x10, 0x00, 0x00};
        quint8 byte = 0;
        if (what == 0x00 && data[2] <= 2)
            byte = config[data[2]];
        else if (what == 0x01 && data[2] == 0x30) // manufacturer code
            byte = 0x58;
        else if (what == 0x01 && (data[2] == 0x31 || data[2] == 0x60 || data[2] == 0x61)) // signature
            byte = quint8(m_signature.at(data[2] == 0x31 ? 0 : data[2] == 0x60 ? 1 : 2));
        else
            return fail(ErrStalledPacket);
        // The byte is left for the next Upload. m_readEnd is inclusive, so 0 to 0 is one byte.
        m_unitScratch = QByteArray(1, char(byte));
        m_read = &m_unitScratch;
        m_readAt = 0;
        m_readEnd = 0;
        return accepted;
    }
    if (group == 0x04) { // erase or start the application
        // Only the full chip erase does anything: it clears the flash and lifts the protection,
        // and leaves the EEPROM alone. Other forms are accepted without effect.
        if (what == 0x00 && length >= 3 && data[2] == 0xFF) {
            m_flash.fill('\xFF');
            m_protected = false;
            saveMemory(&m_flash);
        }
        return accepted;
    }
    // Start and end address take bytes 2 to 5, so six bytes are the least.
    if ((group != 0x01 && group != 0x03) || length < 6)
        return fail(ErrStalledPacket);

    // Read (03) and program (01): FLIP v2 allows only the plain forms on the selected unit.
    const bool blankCheck = group == 0x03 && what == 0x01;
    if (m_xmega && what != 0x00 && !blankCheck)
        return fail(ErrStalledPacket);
    // On AVR the form of a program command names the memory, 0 for flash and 1 for EEPROM; there
    // are no others.
    if (!m_xmega && group == 0x01 && what > 0x01)
        return fail(ErrStalledPacket);
    // Reads number the EEPROM as 2, since 1 is their blank check, while program commands number it
    // 1. Both become the 0 and 1 that memory() expects.
    const int v1Memory = group == 0x03 ? (what == 0x02 ? 1 : 0) : what;
    QByteArray *target = memory(v1Memory);
    // Replaces the contents and not the member, so target stays valid, and the size stays the
    // same.
    if (target == &m_eeprom)
        loadEeprom();
    const int start = word(data + 2);
    const int end = word(data + 4);
    // The AVR EEPROM has no pages, so a page left selected from flash work must not shift its
    // addresses.
    const int base = (m_xmega || target == &m_flash) ? m_page * PageBytes : 0;
    // The end address is inclusive: 512 bytes of EEPROM allow an end of 511 and refuse 512.
    if (!target || end < start || base + end >= target->size())
        return fail(ErrAddress);
    if (m_protected && (target == &m_flash || target == &m_eeprom))
        return fail(ErrWrite);
    if (blankCheck) {
        for (int address = base + start; address <= base + end; ++address) {
            if (quint8(target->at(address)) != 0xFF) {
                // The command itself succeeds; the flasher learns of the byte that is not blank
                // from GetStatus.
                m_status = ErrCheckErased;
                return accepted;
            }
        }
        return accepted;
    }
    if (group == 0x03) {
        // Nothing is sent yet. The range was checked above, which upload() relies on.
        m_read = target;
        m_readAt = base + start;
        m_readEnd = base + end;
        return accepted;
    }
    // Program data lie after the command, padded to the packet size plus start modulo it.
    const int offset = m_packetSize + start % m_packetSize;
    const int count = end - start + 1;
    if (length < offset + count)
        return fail(ErrAddress);
    // The other units live in a scratch copy, where a write would be lost, so programming them is
    // refused.
    if (target != &m_flash && target != &m_eeprom)
        return fail(ErrWrite);
    if (target == &m_eeprom && m_faultAfter >= 0 && m_faultAfter-- == 0) {
        // Never answered to the flasher: the status stays as the next session should find it.
        m_faultFired = true;
        Reply refused;
        refused.stall = true;
        return refused;
    }
    // Only marks the block, which is still stored below; ioctl() runs the action before it
    // answers.
    if (target == &m_eeprom && m_holdAfter >= 0 && m_holdAfter-- == 0)
        m_holdFired = true;
    // Comes after the fault and the hold, so lost blocks count for both.
    if (target == &m_eeprom && m_losingWrites)
        return accepted;
    // As many bytes go in as come out, so the size of the memory does not change.
    target->replace(base + start, count, QByteArray(reinterpret_cast<const char *>(data) + offset, count));
    saveMemory(target);
    return accepted;
}

DfuBootloader::Reply DfuBootloader::upload(quint8 *data, int length)
{
    // Without an accepted read command before it, there is nothing to deliver.
    if (!m_read)
        return fail(ErrStalledPacket);
    // Exactly the bytes asked for: a short reply goes unnoticed by dfu-programmer.
    for (int i = 0; i < length; ++i) {
        const int address = m_readAt + i;
        // The end check also keeps at() within the memory; past the range the reply is filled with
        // FF.
        data[i] = address <= m_readEnd ? quint8(m_read->at(address)) : 0xFF;
    }
    // One read command may be fetched in several Uploads: a range of 1024 bytes in two of 512, the
    // second starting where the first stopped.
    m_readAt += length;
    Reply reply;
    reply.length = length;
    return reply;
}
