/*
 * Prepares a temporary workspace and builds the virtual modem's command line from the modems
 * queued in it. An image made by newEeprom(), or any other bytes, goes to addModem(), which stores
 * it in a file and queues the modem; start() then passes the whole queue along with the program to
 * run.
 */
#include "modembench.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

ModemBench::ModemBench()
{
    // The steps stop at the first failure, and the config folder must exist before the description
    // is copied into it.
    valid = dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("config"))
            && QFile::copy(QStringLiteral(SD_DEMO_DESCRIPTION), descriptionPath())
            && QFile::link(QStringLiteral(SD_DFUTOOL), dir.filePath(QStringLiteral("setupdevice.dll")));
}

QString ModemBench::companion()
{
    return QStringLiteral(SD_COMPANION);
}

QString ModemBench::virtualModem()
{
    return QStringLiteral(SD_VIRTUALMODEM);
}

QByteArray ModemBench::readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ModemBench::writeBytes(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes beside the target and renames on commit(), so a failed write leaves the old
    // file whole.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray ModemBench::newEeprom(const QString &modelId)
{
    const QString path = dir.filePath(QStringLiteral("new-%1.eeprom").arg(modelId));
    // The name depends on the model alone, so a second call would find the first one's file; once
    // it is removed, the bytes read back come from this run.
    QFile::remove(path);
    // The command after "--" is true, which ends at once.
    const int exitCode = QProcess::execute(virtualModem(), {QStringLiteral("--config"), descriptionPath(),
                                                        QStringLiteral("--model"), modelId, QStringLiteral("--eeprom"),
                                                        path, QStringLiteral("--"), QStringLiteral("true")});
    return exitCode == 0 ? readBytes(path) : QByteArray();
}

QString ModemBench::addModem(const QString &modelId, const QByteArray &image)
{
    // made is not reset by removeModems(), so a later modem gets a new file and an earlier one's
    // image stays as it was.
    const QString path = dir.filePath(QStringLiteral("modem%1.eeprom").arg(++made));
    if (!writeBytes(path, image))
        return QString();
    // The list holds pairs, model id then file, and start() walks it in twos.
    modems << modelId << path;
    return path;
}

bool ModemBench::control(const QString &line) const
{
    QFile fifo(controlPath());
    // Opening a FIFO for writing waits until some process has it open for reading.
    return fifo.open(QIODevice::WriteOnly) && fifo.write((line + QLatin1Char('\n')).toUtf8()) > 0;
}

void ModemBench::start(QProcess &process, const QString &program, const QStringList &arguments) const
{
    QStringList modemArguments{QStringLiteral("--config"), descriptionPath(), QStringLiteral("--control"),
                               controlPath()};
    for (int i = 0; i + 1 < modems.size(); i += 2)
        modemArguments << QStringLiteral("--model") << modems.at(i) << QStringLiteral("--eeprom") << modems.at(i + 1);
    if (startUnplugged)
        modemArguments << QStringLiteral("--unplugged");
    process.setWorkingDirectory(dir.path());
    // This returns without waiting; the caller waits on process, which is the virtual modem and
    // not program itself.
    process.start(virtualModem(), modemArguments + QStringList{QStringLiteral("--"), program} + arguments);
}
