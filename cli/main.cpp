#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include "companion.h"

namespace {

bool verbose = false;
int signalPipe[2] = {-1, -1};

// The core logs its progress as debug lines; they reach standard error only when asked for.
void printMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if ((type == QtDebugMsg || text.startsWith(QLatin1String("QStandardPaths:"))) && !verbose)
        return;
    fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Only a write to a pipe is safe here; the event loop takes it from there.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = write(signalPipe[1], &byte, 1);
    (void)ignored;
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

    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &companion);
        QObject::connect(notifier, &QSocketNotifier::activated, &companion, [&companion] {
            char byte;
            if (read(signalPipe[0], &byte, 1) > 0)
                companion.interrupt();
        });
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    return companion.run(arguments);
}
