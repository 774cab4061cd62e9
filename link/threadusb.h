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
    QString readModelId(const QString &chip);
    QString readEeprom(const QString &chip);
    bool writeEeprom(const QString &hexText);
    void reportError(const QString &text);
    bool lock(int owner);
    void unlock(int owner);

    int lockOwner = 0;
    QTimer *timer = nullptr;
    Device *device = nullptr;
    libusb_context *context = nullptr;
    QStringList idents;
    QMutex mutex;
    int startTimeout = 30000;
    int finishTimeout = 30000;
};

#endif // THREADUSB_H
