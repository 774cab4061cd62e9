/*
 * Starts an external program, feeds it the input, waits for its end and collects both output
 * streams and the exit state. Every outcome is reported through the returned struct.
 */
#include "flasherrun.h"

#include <QFileInfo>
#include <QProcess>

FlasherRun FlasherRun::run(const QString &program, const QStringList &arguments,
                           const QByteArray &input, int timeoutMs)
{
    const QString name = QFileInfo(program).fileName();
    FlasherRun result;
    QProcess process;
    process.start(program, arguments);
    // The defaults tell the caller: started is false and the exit code -1.
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel signals end of input, without which a program reading to the end would
    // wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Gives the killed process a moment to end before its remaining error text is read.
        process.waitForFinished(1000);
        result.err = process.readAllStandardError()
            + QStringLiteral("%1 did not finish within %2 s.\n").arg(name).arg(timeoutMs / 1000).toUtf8();
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitCode();
    // A crash is not a success, whatever exit code comes with it.
    result.succeeded = process.exitStatus() == QProcess::NormalExit && result.exitCode == 0;
    if (process.exitStatus() != QProcess::NormalExit)
        result.err += QStringLiteral("%1 crashed.\n").arg(name).toUtf8();
    return result;
}
