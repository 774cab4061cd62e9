#include "eeprombackup.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringList>

#include "ownerfolder.h"
#include "parametrfile.h"
#include "model/hexcodec.h"
#include "model/device.h"

namespace {

// Records of a chip without EEPROM pages still need a size.
const int FallbackPageSize = 32;
const char EndRecordLine[] = ":00000001FF\n";
// How many names a backup of one second may take: -2 ... -999.
const int MaxNames = 999;
const int MaxTempTries = 100;
// The mode of backup files, which hold the modem's PIN and passwords.
const mode_t OwnerOnlyFile = 0600;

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

// The system's words for an errno value.
QString reasonText(int code)
{
    return code != 0 ? qt_error_string(code) : QStringLiteral("ошибка без кода системы");
}

int writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

// Gives the written file its name only if no file has it: never replaces another backup.
int placeNew(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without the no-replace rename: a hard link fails just as well on a taken name.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

} // namespace

QString eepromBackupDir()
{
    return QStringLiteral("backup");
}

QString writeEepromBackup(const Device *device, const char *image, const QDateTime &when, QString *error)
{
    const QString folder = eepromBackupDir();
    const QString stem = folder + QLatin1Char('/') + fileNamePart(device->id()) + QLatin1Char('-')
            + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString firstName = stem + QStringLiteral(".sdp");
    const auto failed = [error](const QString &path, int code) {
        *error = QStringLiteral("%1: %2").arg(QDir(path).absolutePath(), reasonText(code));
        return QString();
    };

    if (const int code = makeOwnerOnlyFolder(QFile::encodeName(folder)))
        return failed(folder, code);

    QByteArray content;
    {
        QBuffer buffer(&content);
        buffer.open(QIODevice::WriteOnly);
        writeParametrRecords(&buffer, device, imageRecords(device, image));
    }

    // Written under a hidden name first, so that no backup is ever seen half written.
    QByteArray temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < MaxTempTries; ++tries) {
        temp = QFile::encodeName(QStringLiteral("%1/.%2.%3.tmp").arg(folder, stem.section(QLatin1Char('/'), -1))
                                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, OwnerOnlyFile);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(firstName, errno);
    bool placed = false;
    const auto removeTemp = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
        if (!placed)
            ::unlink(temp.constData());
    });

    // The umask can only take rights away; this makes sure none were left out either.
    if (::fchmod(fd, OwnerOnlyFile) != 0)
        return failed(firstName, errno);
    if (const int code = writeAll(fd, content))
        return failed(firstName, code);
    if (::fsync(fd) != 0)
        return failed(firstName, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return failed(firstName, errno);

    QString name = firstName;
    for (int n = 1;; ++n) {
        if (n > 1)
            name = stem + QStringLiteral("-%1.sdp").arg(n);
        const int code = placeNew(temp, QFile::encodeName(name));
        if (code == 0)
            break;
        if (code != EEXIST || n >= MaxNames)
            return failed(name, code);
    }
    placed = true;
    qDebug() << "Резервная копия EEPROM сохранена в файл: " << name;
    return name;
}

QByteArray eepromBackupImage(const QString &records, int size)
{
    // Laid over two different fills: a byte no record holds keeps the fill and shows up.
    QByteArray image(ImageSize, '\0');
    hexToImage(records, image.data(), ImageSize);
    QByteArray overZeros(ImageSize, '\0');
    hexToImage(records, overZeros.data(), -ImageSize);
    const int checked = qBound(0, size, ImageSize);
    return image.left(checked) == overZeros.left(checked) ? image : QByteArray();
}

QString eepromBackupFailedText(const QString &reason)
{
    return QCoreApplication::translate("SetupDevice",
                                       "Не удалось сохранить резервную копию EEPROM устройства (%1). "
                                       "Запись в устройство не выполнялась.")
            .arg(reason);
}
