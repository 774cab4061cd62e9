#include "messagehandler.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QTextCodec>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "files/appbasename.h"

namespace {

// Opened by the first message that finds it closed, kept open until the process ends.
QFile *logFile = nullptr;

// Threads log at once (the station's runs): one message at a time, each a whole line in the file and on
// the error stream. Recursive: a warning Qt raises while the handler works comes back on the same thread.
QRecursiveMutex &logMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

QString typeLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("I");
    case QtWarningMsg:
        return QStringLiteral("E");
    case QtCriticalMsg:
        return QStringLiteral("!");
    case QtFatalMsg:
        return QStringLiteral("X");
    case QtInfoMsg:
        break;
    }
    return QStringLiteral("I");
}

// Codecs live as long as the process; looking them up by name costs a search per line.
QTextCodec *utf16Codec()
{
    static QTextCodec *codec = QTextCodec::codecForName("UTF-16BE");
    return codec;
}

// The log file is CP1251 whatever the locale codec (file names go by the locale, UTF-8).
QTextCodec *logCodec()
{
    static QTextCodec *codec = QTextCodec::codecForName("CP1251");
    return codec ? codec : QTextCodec::codecForLocale();
}

// Local time as "dd-MM-yyyy hh:mm:ss:zzz". The time zone file is read again once a minute, not for
// every line (QDateTime stats it three times a line).
QString timeText()
{
    static time_t zoneRead = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - zoneRead >= 60 || now.tv_sec < zoneRead) {
        tzset();
        zoneRead = now.tv_sec;
    }
    tm local;
    localtime_r(&now.tv_sec, &local);
    char text[64];
    snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d:%03d", local.tm_mday, local.tm_mon + 1,
             local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, int(now.tv_nsec / 1000000));
    return QString::fromLatin1(text);
}

// The debug stream writes characters of quoted values as \uXXXX; turn them back into text.
void decodeEscapes(QString &line)
{
    QTextCodec *codec = utf16Codec();
    if (!codec)
        return;
    for (;;) {
        const int at = line.indexOf(QLatin1String("\\u"));
        if (at < 0 || line.size() - at - 2 < 4)
            return;
        const QString escape = line.mid(at, 6);
        const QByteArray bytes = QByteArray::fromHex(escape.mid(2).toLatin1());
        line.replace(escape, codec->toUnicode(bytes));
    }
}

// A terminal gets each line at once; a file or pipe gets the copy in blocks, since the log file
// already holds every line on disk. Warnings and worse are pushed out at once either way.
bool bufferStderr()
{
    static const bool buffered = !isatty(STDERR_FILENO) && setvbuf(stderr, nullptr, _IOFBF, 1 << 16) == 0;
    return buffered;
}

// Writes text to the log file and flushes it: every line is on disk before the handler returns.
bool writeToFile(const QString &text)
{
    const QByteArray bytes = logCodec()->fromUnicode(text);
    return logFile->write(bytes) == bytes.size() && logFile->flush();
}

// Keeps one older log beside the current one, so the log cannot grow without end.
void moveAsideIfFull(const QString &path)
{
    if (QFileInfo(path).size() <= logSizeLimit)
        return;
    const QString older = path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(path, older);
}

// Empty: the log takes the program's base name.
QString &logName()
{
    static QString name;
    return name;
}

} // namespace

void setLogName(const QString &name)
{
    logName() = name;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    Q_UNUSED(context)
    const QMutexLocker locker(&logMutex());
    if (!logFile)
        logFile = new QFile(QStringLiteral("log/") + (logName().isEmpty() ? appBaseName : logName())
                            + QStringLiteral(".log"));

    const QString time = timeText();
    // One multi-argument arg(): place markers inside the message are never filled.
    QString line = QStringLiteral("[%1] %3 - %2").arg(typeLetter(type), msg, time);
    decodeEscapes(line);

    if (logFile->isOpen()) {
        writeToFile(line + QLatin1Char('\n'));
    } else {
        moveAsideIfFull(logFile->fileName());
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        writeToFile(QApplication::tr("\n\nСтарт приложения в ") + time + QLatin1Char('\n') + line
                    + QLatin1Char('\n'));
    }

    fprintf(stderr, "%s\n", line.toUtf8().constData());
    if (!bufferStderr() || type != QtDebugMsg)
        fflush(stderr);

    if (type == QtFatalMsg)
        abort();
}
