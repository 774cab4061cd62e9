#include "eeprombackup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "parametrfile.h"
#include "model/hexcodec.h"
#include "model/device.h"

namespace {

// Records of a chip without EEPROM pages still need a size.
const int FallbackPageSize = 32;
const char EndRecordLine[] = ":00000001FF\n";

// A file name part that every file system takes: letters, digits, '-', '_' and '.'.
QString fileNamePart(const QString &id)
{
    QString part;
    for (const QChar c : id)
        part.append(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') ? c : QLatin1Char('_'));
    return part.isEmpty() || part.startsWith(QLatin1Char('.')) ? QStringLiteral("model") + part : part;
}

// The image page by page, then the end record, as parametrs of a parameter file.
QString imageRecords(const Device *device, const char *image)
{
    const int page = device->eepromPageSize() > 0 ? device->eepromPageSize() : FallbackPageSize;
    QStringList records;
    for (int address = 0; address < ImageSize; address += page)
        records.append(imageToHex(address, qMin(page, ImageSize - address), image));
    records.append(QLatin1String(EndRecordLine));
    return records.join(QLatin1Char('\n'));
}

} // namespace

QString eepromBackupDir()
{
    return QStringLiteral("backup");
}

QString writeEepromBackup(const Device *device, const char *image, const QDateTime &when, QString *error)
{
    QDir dir;
    if (!dir.mkpath(eepromBackupDir())) {
        *error = QStringLiteral("не удалось создать папку %1").arg(QDir(eepromBackupDir()).absolutePath());
        return QString();
    }
    const QString stem = eepromBackupDir() + QLatin1Char('/') + fileNamePart(device->id()) + QLatin1Char('-')
            + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile file;
    for (int n = 1;; ++n) {
        file.setFileName(stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".sdp"));
        // NewOnly refuses a name that exists, even one made a moment ago by another process.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!file.exists() || n >= 1000) {
            *error = QStringLiteral("%1: %2").arg(QFileInfo(file).absoluteFilePath(), file.errorString());
            return QString();
        }
    }
    const bool written = writeParametrRecords(&file, device, imageRecords(device, image)) && file.flush()
            && fsync(file.handle()) == 0;
    if (!written) {
        *error = QStringLiteral("%1: %2").arg(QFileInfo(file).absoluteFilePath(), file.errorString());
        file.remove();
        return QString();
    }
    file.close();
    qDebug() << "Резервная копия EEPROM сохранена в файл: " << file.fileName();
    return file.fileName();
}

QString eepromBackupFailedText(const QString &reason)
{
    return QCoreApplication::translate("SetupDevice",
                                       "Не удалось сохранить резервную копию EEPROM устройства (%1). "
                                       "Запись в устройство не выполнялась.")
            .arg(reason);
}
