#ifndef MODEMSESSION_H
#define MODEMSESSION_H

#include <QObject>
#include <QStringList>

class Device;
class ModelCatalog;
class ThreadUSB;

// A plugged modem handled as the program's window handles it: the program's device link
// announces it, attaches its model and reads it; writes go through the same link.
class ModemSession : public QObject
{
    Q_OBJECT
public:
    // Writes are journaled in journalAddress (a file or a postgresql:// address); empty: the settings' journal.
    ModemSession(ModelCatalog &catalog, const QString &journalAddress = QString(), QObject *parent = nullptr);
    ~ModemSession() override;

    // Watches only for modems with these USB ids ("vvvv:pppp;"), of whichever model their id names.
    void watchOnly(const QString &usbIdent);
    // Waits until a modem of a model of the catalog is attached and read; null when timeoutMs
    // (negative: no limit) ran out, stop() was called, or the modem could not be read (see
    // errors(); then arrived() is true).
    Device *waitForModem(int timeoutMs);
    // Waits until the attached modem leaves the bus; false when stop() was called first.
    bool waitUntilGone();
    // Reads the attached modem again into its model.
    bool read();
    // Writes the attached model's current values; false when the link reported a failure.
    bool write();
    // Writes a whole 2048-byte image, id area and read-only fields included, to the attached modem.
    bool writeImage(const QByteArray &image);
    // The attached modem's bus place, "usb:BBB:DDD"; empty when not known.
    QString place() const;
    // The attached modem's EEPROM as last read or written; empty when none.
    QByteArray lastImage() const;
    // The backup made before the last write that reached the flashing tool; empty when none.
    QString lastBackup() const;
    // Ends any wait as soon as possible.
    void stop();

    bool hasArrived() const { return arrived; }
    // Failures the link reported since the last wait, read or write began.
    QStringList errors() const { return m_errors; }
    // Why the reads and writes asked since then failed, each as "cause. advice" on one line.
    QStringList failures() const { return m_failures; }
    // Why a modem with watched USB ids on the bus is not taken; empty while none is refused.
    QString refusal() const { return m_refusal; }

private:
    void onConnected(const QString &ident);
    void onAttached(const QString &id);
    bool waitFor(const bool &condition, int timeoutMs);

    ModelCatalog &catalog;
    ThreadUSB *link = nullptr;
    Device *attached = nullptr;
    bool arrived = false;
    bool gone = false;
    bool stopped = false;
    bool failed = false;
    QStringList m_errors;
    QStringList m_failures;
    QString m_refusal;
};

#endif // MODEMSESSION_H
