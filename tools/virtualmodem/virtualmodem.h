#ifndef VIRTUALMODEM_H
#define VIRTUALMODEM_H

#include <QList>
#include <QObject>
#include <QProcess>
#include <QScopedPointer>
#include <QSemaphore>
#include <QSharedPointer>
#include <QStringList>

#include <memory>
#include <vector>

class DfuBootloader;
class QSocketNotifier;
class UsbTestbed;

// Emulated modems on a simulated USB bus, with a command running beside them: each modem's model
// comes from a description file, its EEPROM lives in a file that outlives the run. A control
// FIFO plugs, unplugs and breaks them while the command runs.
class VirtualModem : public QObject
{
    Q_OBJECT

public:
    struct ModemOptions
    {
        QString modelId;
        QString eepromFile;
        QString newId;      // id written into a new EEPROM file; the model's id when empty
    };

    struct Options
    {
        QString configFile;
        QList<ModemOptions> modems;
        QString flashFile;  // the first modem's
        bool unplugged = false;
        QString controlPath; // FIFO for control lines; none when empty
        QStringList command;
    };

    explicit VirtualModem(QObject *parent = nullptr);
    ~VirtualModem() override;

    // Sets the modems up and starts the command; false with a reason on standard error.
    bool start(const Options &options);
    // Writes a new EEPROM image: 0xFF, then the id and every parameter's default.
    static bool createEeprom(const QString &configFile, const QString &modelId, const QString &id,
                             const QString &path, QString *error);
    // The EEPROM file of the number-th of several modems made from one: kvg.eeprom -> kvg-2.eeprom.
    static QString numberedFile(const QString &path, int number);

signals:
    void finished(int exitCode);

private:
    struct Modem
    {
        std::unique_ptr<DfuBootloader> bootloader;
        QString description;
        int address = -1;
        QSharedPointer<QSemaphore> release; // of the hold armed last
    };

    bool addModem(const Options &options, int index);
    bool openControl(const QString &path);
    void plug(Modem *modem);
    void unplug(Modem *modem);
    void toggle(Modem *modem);
    // Applies one control line, all its commands or, when one is wrong, none.
    void control(const QString &line);
    void cutAfterWrites(Modem *modem, int after);
    void killAfterWrites(Modem *modem, int after);
    void holdAfterWrites(Modem *modem, int after);
    void release(Modem *modem);
    void onSignal();
    void onControlReadable();
    void onCommandFinished(int exitCode, QProcess::ExitStatus status);

    QScopedPointer<UsbTestbed> m_testbed;
    std::vector<std::unique_ptr<Modem>> m_modems;
    QProcess *m_command;
    qint64 m_commandPid = 0;
    QSocketNotifier *m_signals = nullptr;
    QSocketNotifier *m_controlNotifier = nullptr;
    int m_controlFd = -1;
    QString m_controlPath;
    QByteArray m_controlBuffer;
};

#endif // VIRTUALMODEM_H
