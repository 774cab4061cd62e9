#include <cstdio>

#include <QCoreApplication>
#include <QTextStream>

#include "companion.h"
#include "link/terminalinterrupt.h"

namespace {

bool verbose = false;

// The core logs its progress as debug lines; they reach standard error only when asked for.
void printMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if ((type == QtDebugMsg || text.startsWith(QLatin1String("QStandardPaths:"))) && !verbose)
        return;
    fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(printMessage);
    // File names among them: decoded as the system encodes its file names, the locale's UTF-8.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    verbose = arguments.contains(QStringLiteral("-v"));

    QCoreApplication app(argc, argv);

    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    Companion companion(out, err);

    // Ctrl+C and SIGTERM end the station or a wait at the next chance, never a write in progress.
    TerminalInterrupt interrupt;
    QObject::connect(&interrupt, &TerminalInterrupt::received, &companion, &Companion::interrupt);
    return companion.run(arguments);
}
