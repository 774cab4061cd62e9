#ifndef DFUBOOTLOADER_H
#define DFUBOOTLOADER_H

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QQueue>
#include <QString>

#include <functional>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// Atmel's USB DFU bootloader of one chip of the DFU target table, answering on the usbdevfs node
// of a simulated device: FLIP v2 on XMEGA (commands act on the selected memory unit), FLIP v1 on
// AVR (commands name their memory). It serves libusb 1.0 (URBs) and libusb 0.1 (read() of the
// descriptors, synchronous control transfers). Its handler runs on umockdev's own thread.
class DfuBootloader
{
public:
    // DFU status codes the bootloader reports.
    enum Status { Ok = 0x00, ErrWrite = 0x03, ErrCheckErased = 0x05, ErrAddress = 0x08,
                  ErrStalledPacket = 0x0F };

    // chip must be a known row with EEPROM; eeprom is padded or cut to the chip's EEPROM size.
    DfuBootloader(const QString &chip, const QByteArray &eeprom, const QByteArray &flash);
    ~DfuBootloader();
    DfuBootloader(const DfuBootloader &) = delete;
    DfuBootloader &operator=(const DfuBootloader &) = delete;

    UMockdevIoctlBase *handler() const { return m_handler; }
    QString chip() const { return m_chip; }
    bool isXmega() const { return m_xmega; }
    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    // Device, configuration and interface descriptors, as the device node gives them.
    QByteArray descriptors() const;
    // Signature bytes of the part, as avrdude.conf lists them.
    static QByteArray signature(const QString &chip);

    QByteArray eeprom() const;
    QByteArray flash() const;
    void setEeprom(const QByteArray &eeprom);
    // Protected memory (security bit set): reads and writes of flash and EEPROM get errWRITE.
    void setProtected(bool isProtected);
    // Worn EEPROM: writes are accepted and lost, so a flasher's verify finds the old bytes.
    void setLosingWrites(bool losing);
    // Keeps the EEPROM in a file: read before every command on it, written after every change,
    // so the file may be edited between flasher runs.
    void keepEepromIn(const QString &path);
    // Keeps the flash in a file, written after every change.
    void keepFlashIn(const QString &path);
    // Number of ABORT requests seen: one per flasher session.
    int sessions() const;

    // Marks handler as plugged at node (/dev/bus/usb/001/002), or unplugged with an empty node.
    // Sessions opened on any other node are of a device gone: they get ENODEV, as from usbdevfs.
    // Kept on the handler, which the bus holds while plugged, so a bootloader may die first.
    static void setNode(UMockdevIoctlBase *handler, const QString &node);
    // In place of the EEPROM write transfer that comes after `after` more of them, runs action on
    // the handler thread and refuses the transfer unwritten: ENODEV when the action unplugged the
    // device, a stall otherwise. A new fault replaces the armed one.
    void armWriteFault(int after, const std::function<void()> &action);
    // Writes the EEPROM write transfer that comes after `after` more of them, then runs action on the
    // handler thread before answering it: the flasher waits in that transfer as long as action takes,
    // and so does every other device of the bus. A negative after disarms.
    void armWriteHold(int after, const std::function<void()> &action);

private:
    struct Reply
    {
        int length = 0;
        bool stall = false;
    };

    friend struct DfuBootloaderCallbacks;
    void ioctl(UMockdevIoctlClient *client);
    void read(UMockdevIoctlClient *client);
    void forget(UMockdevIoctlClient *client);
    // Whether the client opened the node the device is plugged at now.
    bool isPlugged(UMockdevIoctlClient *client) const;
    // Runs the fault the last transfer fired, outside the lock; true when it unplugged the client.
    bool runFault(QMutexLocker *locker, UMockdevIoctlClient *client);
    void runHold(QMutexLocker *locker);

    Reply control(quint8 *setup, quint8 *data);
    Reply command(const quint8 *data, int length);
    Reply upload(quint8 *data, int length);
    Reply fail(Status status);
    // The memory a FLIP command reaches: the selected unit (v2) or the one it names (v1).
    QByteArray *memory(int v1Memory);
    QByteArray unitBytes(int unit) const;
    void loadEeprom();
    void saveMemory(const QByteArray *memory);

    UMockdevIoctlBase *m_handler;
    const QString m_chip;
    bool m_xmega = false;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    int m_packetSize = 32;
    QByteArray m_signature;

    mutable QMutex m_mutex;
    QByteArray m_eeprom;
    QByteArray m_flash;
    QByteArray m_unitScratch;   // read-only units of FLIP v2 and config bytes of FLIP v1
    QString m_eepromFile;
    QString m_flashFile;
    bool m_protected = false;
    bool m_losingWrites = false;
    int m_sessions = 0;
    quint8 m_status = Ok;
    int m_unit = 0;             // FLIP v2 memory unit
    int m_page = 0;             // 64 KB page
    QByteArray *m_read = nullptr;
    int m_readAt = 0;
    int m_readEnd = -1;
    QHash<UMockdevIoctlClient *, QQueue<UMockdevIoctlData *>> m_finished;
    QHash<UMockdevIoctlClient *, int> m_readPositions;
    int m_faultAfter = -1;      // EEPROM write transfers still let through; -1: no fault armed
    std::function<void()> m_faultAction;
    bool m_faultFired = false;
    int m_holdAfter = -1;
    std::function<void()> m_holdAction;
    bool m_holdFired = false;
};

#endif // DFUBOOTLOADER_H
