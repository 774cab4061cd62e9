/*
 * Runs one child process from start to end, blocking the caller, and hands back its exit code and
 * both output streams only after a normal exit.
 */
#include "childrun.h"

#include <QProcess>

namespace {
// Only a guard against a child that never ends; slow machines and sanitizers stay far below it.
const int WaitMs = 60000;
}

ChildRun runChild(const QString &program, const QStringList &arguments, const QByteArray &input,
                  const QProcessEnvironment &environment, const QString &workDir)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(program, arguments);
    ChildRun run;
    if (!process.waitForStarted(WaitMs))
        return run;
    process.write(input);
    // Closing stdin gives the child its end of file; one that reads to the end would otherwise
    // wait until the guard expires.
    process.closeWriteChannel();
    if (!process.waitForFinished(WaitMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
