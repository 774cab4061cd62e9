#ifndef THREADUSB_H
#define THREADUSB_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QVector>

#include "flashertool.h"
#include "usbcontext.h"

class Device;
class Journal;
class QTimer;
struct UsbPresence;

// The device link: watches USB for known modems and reads and writes them
// through the external flashing tool. Runs on the GUI thread, driven by a timer.
class ThreadUSB : public QObject
{
    Q_OBJECT
public:
    // What the user asked the link to do, for the results it reports.
    enum Operation { ReadOperation, WriteOperation };
    Q_ENUM(Operation)

    explicit ThreadUSB(QObject *parent = nullptr);
    ~ThreadUSB() override;

    // The bus place of the attached modem ("usb:BBB:DDD"); empty when none or not known.
    QString place() const;
    // The attached modem's EEPROM as the link last read it (2048 bytes); empty before a read.
    QByteArray lastImage() const { return m_lastImage; }
    // Writes a whole image back, id and read-only fields included, after a fresh read and its backup.
    bool writeImage(const QByteArray &image);
    // The backup made before the last write that got as far as the flashing tool; empty when none.
    QString lastBackup() const { return m_lastBackup; }
    // True while the attached modem is let go because another modem answered at its place.
    bool lostToAnotherModem() const { return losingToAnother; }

    // The journal every write is recorded in (see Journal); by default the one the settings name.
    void setJournal(const QString &address);
    // Who writes, as the journal shows it; the window by default.
    void setJournalSource(const QString &source) { journalSource = source; }

    void setIdents(const QStringList &idents);
    // The idents of the models, and for each pair of USB ids the chip of the first model that has them.
    void setModels(const QList<Device *> &models);

signals:
    void connectedDevice(QString ident);
    void disconnectedDevice();
    void attachedDevice(QString id);
    void updateDevice();
    void progress(int progress);
    void error(QString message);
    void message(QString message);
    // Why a listed modem on the bus was not taken; an empty reason once no such modem is left.
    void refusedDevice(QString reason);
    // A read or write the user asked for failed: the cause in a technician's words and what to do next.
    void operationFailed(ThreadUSB::Operation operation, QString cause, QString advice);
    void operationDone(ThreadUSB::Operation operation);
    // How many modems with the USB ids of a listed model are on the bus, whenever that changes.
    void modemCount(int count);
    // A read or write the user asked for goes on to its next stage ("резервная копия", "запись", ...).
    void operationStage(ThreadUSB::Operation operation, QString stage);
    // A freshly plugged listed modem could not be read, told once per plug: the cause in a technician's words.
    void attachFailed(QString cause);
    // The flashing tool runs (true) and holds the event loop until it ends (false): the window shows it is busy.
    void toolRunning(bool running);

public slots:
    void timeIsUp();
    void setupDevice(Device *device);
    void readConfig();
    void writeConfig();

protected:
    // Lets tests shorten the tool's time-outs; the program always uses 30000 ms.
    void setToolTimeouts(int startMs, int finishMs);
    // The clock of the waits before a refused modem is read again; tests drive their own.
    virtual qint64 clockMs() const;

private:
    // Who holds the lock; Free when nobody does.
    enum class LockOwner { Free = 0, Poll = 4, ModelAccess = 5, ReadRun = 6, WriteRun = 7, NoUsbStack = 8 };
    class LockGuard;
    class ReportHold;
    class ToolHold;

    // A listed modem whose read failed or gave an unknown id, and when to read it again.
    struct Refusal
    {
        QString key;
        QStringList reports;
        int delayMs = 0;
        qint64 retryAt = 0;
    };

    enum class WriteResult { Written, NotStarted, OtherModem, NoBackup, NoJournal, Failed };

    QString readModelId(const QString &chip, quint16 where);
    QString readEeprom(const QString &chip, quint16 where);
    // Lays hexText over a fresh read and writes the whole EEPROM; checkModem refuses another modem first.
    WriteResult writeEeprom(const QString &hexText, bool checkModem);
    // Reports the end of a write to the user; true when it was written.
    bool finishWrite(WriteResult result);
    // Takes the cause of the tool's last run and reports a run that did not start or finish; false then.
    bool toolRan();
    // The journal, opened on first use; null with the reason when it cannot be written.
    Journal *openJournal(QString *error);
    QString journalName() const;
    void forgetDevice();
    // The cause of the last failed read of a modem, in the technician's words.
    QString readFailureCause() const;
    void reportError(const QString &text);
    QString chipFor(const QString &key) const;
    void forgetLeftRefusals(const QVector<UsbPresence> &devices);
    bool readDue(quint16 where, const QString &key) const;
    // cause: why the modem could not be read, empty when it was read and its id names no model.
    void noteRefusal(quint16 where, const QString &key, const QStringList &reports, const QString &cause = QString());
    bool lock(LockOwner owner);
    void unlock(LockOwner owner);

    LockOwner lockOwner = LockOwner::Free;
    QTimer *timer = nullptr;
    Device *device = nullptr;
    const UsbContext usb;
    // Tool runs in progress, runs inside runs included.
    int toolDepth = 0;
    QStringList idents;
    QHash<QString, QString> chips;
    QHash<quint16, Refusal> refusals;
    // The modem announced last by the watcher, until its model is attached.
    quint16 offeredPlace = 0;
    // Where the attached modem sits; 0 when it was attached without the watcher.
    quint16 attachedPlace = 0;
    int lastModemCount = 0;
    QByteArray m_lastImage;
    QString m_lastBackup;
    // Why the last tool run or write failed, in the user's words.
    QString lastCause;
    QString offeredKey;
    QStringList *heldReports = nullptr;
    QElapsedTimer clock;
    QMutex mutex;
    QScopedPointer<FlasherTool> tool;
    QScopedPointer<Journal> journal;
    QString journalAddress;
    bool journalChosen = false;
    QString journalSource;
    bool losingToAnother = false;
};

#endif // THREADUSB_H
