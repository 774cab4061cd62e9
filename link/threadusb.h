#ifndef THREADUSB_H
#define THREADUSB_H

#include <QMutex>
#include <QObject>
#include <QStringList>

class Device;
class QTimer;
struct libusb_context;

// The device link: watches USB for known modems and reads and writes them
// through the external flashing tool. Runs on the GUI thread, driven by a timer.
class ThreadUSB : public QObject
{
    Q_OBJECT
public:
    explicit ThreadUSB(QObject *parent = nullptr);
    ~ThreadUSB() override;

    void setIdents(const QStringList &idents);

signals:
    void connectedDevice(QString ident);
    void disconnectedDevice();
    void attachedDevice(QString id);
    void updateDevice();
    void progress(int progress);
    void error(QString message);
    void message(QString message);

public slots:
    void timeIsUp();
    void setupDevice(Device *device);
    void readConfig();
    void writeConfig();

protected:
    // Lets tests shorten the tool's time-outs; the program always uses 30000 ms.
    void setToolTimeouts(int startMs, int finishMs);

private:
    // Who holds the lock; Free when nobody does.
    enum class LockOwner { Free = 0, Poll = 4, ModelAccess = 5, ReadRun = 6, WriteRun = 7, NoUsbStack = 8 };
    class LockGuard;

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
    bool lock(LockOwner owner);
    void unlock(LockOwner owner);

    LockOwner lockOwner = LockOwner::Free;
    QTimer *timer = nullptr;
    Device *device = nullptr;
    libusb_context *context = nullptr;
    QStringList idents;
    QMutex mutex;
    int startTimeout = 30000;
    int finishTimeout = 30000;
};

#endif // THREADUSB_H
