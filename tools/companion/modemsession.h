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
    ModemSession(ModelCatalog &catalog, QObject *parent = nullptr);
    ~ModemSession() override;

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
    // Ends any wait as soon as possible.
    void stop();

    bool hasArrived() const { return arrived; }
    // Failures the link reported since the last wait, read or write began.
    QStringList errors() const { return m_errors; }
    // Texts the link meant to show the user, such as the reason a write did not start.
    QStringList messages() const { return m_messages; }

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
    QStringList m_messages;
};

#endif // MODEMSESSION_H
