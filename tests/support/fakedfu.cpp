#include "fakedfu.h"

#include <QFile>

#include "files/appbasename.h"

namespace {

QString toolFile()
{
    return appBaseName + QStringLiteral(".dll");
}

QByteArray readAll(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

namespace FakeDfu {

bool install()
{
    // QFile::link() does not replace an existing name, so a leftover link goes first; that there
    // may be none is no error.
    QFile::remove(toolFile());
    return QFile::link(QStringLiteral(SD_FAKEDFU), toolFile());
}

bool uninstall()
{
    return QFile::remove(toolFile());
}

bool setFault(const QString &fault, const QString &command)
{
    return writeAll(QStringLiteral("fault"), (fault + QLatin1Char(' ') + command).toLatin1());
}

QByteArray eeprom()
{
    return readAll(QStringLiteral("eeprom.bin"));
}

bool setEeprom(const QByteArray &image)
{
    return writeAll(QStringLiteral("eeprom.bin"), image);
}

Runs runs()
{
    const QByteArray log = readAll(QStringLiteral("runs.log"));
    Runs runs;
    int pos = 0;
    // A plain line is a command, and "<<<" opens an input that runs up to ">>>". So
    // "read\n<<<\na=1\n>>>\n" gives the command "read" and the input "a=1\n", its newline kept.
    while (pos < log.size()) {
        const int end = log.indexOf('\n', pos);
        const QByteArray line = log.mid(pos, end - pos);
        pos = end + 1;
        if (line == "<<<") {
            const int close = log.indexOf(">>>\n", pos);
            runs.inputs.append(log.mid(pos, close - pos));
            pos = close + 4;
        } else {
            runs.commands.append(QString::fromUtf8(line));
        }
    }
    return runs;
}

} // namespace FakeDfu
