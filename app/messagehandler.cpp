#include "messagehandler.h"

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

#include "appbasename.h"

namespace {

// Opened by the first message that finds it closed, kept open until the process ends.
QFile *logFile = nullptr;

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

// The debug stream writes characters of quoted values as \uXXXX; turn them back into text.
void decodeEscapes(QString &line)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-16BE");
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

// Qt may log before start-up makes CP1251 the locale codec; the file must not mix encodings.
void useLogCodec(QTextStream &out)
{
    if (QTextCodec *codec = QTextCodec::codecForName("CP1251"))
        out.setCodec(codec);
}

} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    Q_UNUSED(context)
    if (!logFile)
        logFile = new QFile(QStringLiteral("log/") + appBaseName + QStringLiteral(".log"));

    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss:zzz"));
    // One multi-argument arg(): place markers inside the message are never filled.
    QString line = QStringLiteral("[%1] %3 - %2").arg(typeLetter(type), msg, time);
    decodeEscapes(line);

    if (logFile->isOpen()) {
        QTextStream out(logFile);
        useLogCodec(out);
        out << line << '\n';
    } else {
        if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        QTextStream out(logFile);
        useLogCodec(out);
        out << QApplication::tr("\n\nСтарт приложения в ") << time << '\n';
        out << line << '\n';
    }

    fprintf(stderr, "%s\n", line.toUtf8().constData());
    fflush(stderr);

    if (type == QtFatalMsg)
        abort();
}
