#ifndef THREADUSB_H
#define THREADUSB_H

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>

class Device;
class QTimer;
struct libusb_context;
struct libusb_device;

// The device link: watches USB for known modems and reads and writes them
// through the external flashing tool. Runs on the GUI thread, driven by a timer.
class ThreadUSB : public QObject
{
    Q_OBJECT
public:
    explicit ThreadUSB(QObject *parent = nullptr);
    ~ThreadUSB() override;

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

    // A listed modem whose read failed or gave an unknown id, and when to read it again.
    struct Refusal
    {
        QString key;
        QStringList reports;
        int delayMs = 0;
        qint64 retryAt = 0;
    };

    // One finished run of the flashing tool; a run that did not start or finish is reported and yields none.
    struct ToolRun
    {
        bool normalExit = false;
        int exitCode = -1;
        QString output;
        QString errorText;
    };

    QString readModelId(const QString &chip);
    QString readEeprom(const QString &chip);
    bool writeEeprom(const QString &hexText);
    bool runTool(const QStringList &arguments, const QByteArray &input, ToolRun &run);
    void reportError(const QString &text);
    QString chipFor(const QString &key) const;
    void forgetLeftRefusals(libusb_device *const *list, int count);
    bool readDue(quint16 where, const QString &key) const;
    void noteRefusal(quint16 where, const QString &key, const QStringList &reports);
    bool lock(LockOwner owner);
    void unlock(LockOwner owner);

    LockOwner lockOwner = LockOwner::Free;
    QTimer *timer = nullptr;
    Device *device = nullptr;
    libusb_context *context = nullptr;
    QStringList idents;
    QHash<QString, QString> chips;
    QHash<quint16, Refusal> refusals;
    // The modem announced last by the watcher, until its model is attached.
    quint16 offeredPlace = 0;
    QString offeredKey;
    QStringList *heldReports = nullptr;
    QElapsedTimer clock;
    QMutex mutex;
    int startTimeout = 30000;
    int finishTimeout = 30000;
};

#endif // THREADUSB_H
