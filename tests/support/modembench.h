#ifndef MODEMBENCH_H
#define MODEMBENCH_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A workspace of the programs (the demo description as config/setupdevice.xml, our flashing tool as
// setupdevice.dll) and the virtual modem that runs a command beside several modems on a simulated bus.
class ModemBench
{
public:
    ModemBench();
    bool isValid() const { return valid; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    QString descriptionPath() const { return dir.filePath(QStringLiteral("config/setupdevice.xml")); }

    // A new modem's EEPROM as the virtual modem makes it: the model's id and every default.
    QByteArray newEeprom(const QString &modelId);
    // Adds a modem of modelId holding image; its EEPROM file's path.
    QString addModem(const QString &modelId, const QByteArray &image);
    // Later starts run beside the modems added after this only.
    void removeModems() { modems.clear(); }
    // Later starts begin with every modem unplugged, for "plug N" on the control FIFO.
    void setStartUnplugged(bool unplugged) { startUnplugged = unplugged; }
    // The FIFO the virtual modem takes control lines from ("unplug 2", "cut 3 0").
    QString controlPath() const { return dir.filePath(QStringLiteral("control")); }
    bool control(const QString &line) const;

    // Starts program with arguments in the workspace beside the modems added so far.
    void start(QProcess &process, const QString &program, const QStringList &arguments) const;

    static QByteArray readBytes(const QString &path);
    static bool writeBytes(const QString &path, const QByteArray &bytes);

    static QString companion();
    static QString virtualModem();

private:
    QTemporaryDir dir;
    bool valid = false;
    QStringList modems;
    int made = 0;
    bool startUnplugged = false;
};

#endif // MODEMBENCH_H
