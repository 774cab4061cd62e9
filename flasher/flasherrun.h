#ifndef FLASHERRUN_H
#define FLASHERRUN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// How one run of an external flasher ended.
struct FlasherRun
{
    // Below the 30 s the calling program waits for us, so we can still report.
    static constexpr int TimeoutMs = 25000;

    bool started = false;
    bool succeeded = false; // normal exit with code 0
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Runs program with arguments, input on its standard input, within timeoutMs.
    static FlasherRun run(const QString &program, const QStringList &arguments,
                          const QByteArray &input, int timeoutMs);
};

#endif // FLASHERRUN_H
