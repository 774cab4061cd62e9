#include <cstdio>

#include <QCoreApplication>
#include <QTextCodec>
#include <QTextStream>

#include "companion.h"

namespace {

bool verbose = false;

// The core logs its progress as debug lines; they reach standard error only when asked for.
void printMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg && !verbose)
        return;
    fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(printMessage);
    QCoreApplication app(argc, argv);
    // The program reads ids and tool output through the locale codec, which it makes CP1251.
    if (QTextCodec *codec = QTextCodec::codecForName("CP1251"))
        QTextCodec::setCodecForLocale(codec);

    QStringList arguments = QCoreApplication::arguments().mid(1);
    verbose = arguments.contains(QStringLiteral("-v"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    Companion companion(out, err);
    return companion.run(arguments);
}
