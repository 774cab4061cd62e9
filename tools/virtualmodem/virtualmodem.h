#ifndef VIRTUALMODEM_H
#define VIRTUALMODEM_H

#include <QObject>
#include <QProcess>
#include <QScopedPointer>
#include <QStringList>

class DfuBootloader;
class QSocketNotifier;
class UsbTestbed;

// One emulated modem on a simulated USB bus, with a command running beside it: the modem's model
// comes from a description file, its EEPROM lives in a file that outlives the run.
class VirtualModem : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString configFile;
        QString modelId;
        QString eepromFile;
        QString flashFile;
        QString newId;      // id written into a new EEPROM file; the model's id when empty
        bool unplugged = false;
        QStringList command;
    };

    explicit VirtualModem(QObject *parent = nullptr);
    ~VirtualModem() override;

    // Sets the modem up and starts the command; false with a reason on standard error.
    bool start(const Options &options);
    // Writes a new EEPROM image: 0xFF, then the id and every parameter's default.
    static bool createEeprom(const QString &configFile, const QString &modelId, const QString &id,
                             const QString &path, QString *error);

signals:
    void finished(int exitCode);

private:
    void plug();
    void unplug();
    void onSignal();
    void onCommandFinished(int exitCode, QProcess::ExitStatus status);

    QScopedPointer<UsbTestbed> m_testbed;
    QScopedPointer<DfuBootloader> m_bootloader;
    QProcess *m_command;
    QSocketNotifier *m_signals = nullptr;
    QString m_description;
    int m_address = -1;
};

#endif // VIRTUALMODEM_H
