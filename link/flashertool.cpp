/*
 * Runs the flashing tool once for each EEPROM read or write and turns its exit state and printed
 * text into a result or a cause. readEeprom() and writeEeprom() build the arguments and go through
 * run(), which blocks the calling thread until the tool ends or a timeout passes. They then judge
 * the finished run themselves and leave the wording of a failure to failureCause(). imageRecords()
 * prepares the text that writeEeprom() sends to the tool's input.
 */
#include "flashertool.h"

#include <QRegularExpression>

#include "busplace.h"
#include "flasherprocess.h"
#include "files/appbasename.h"
#include "model/hexcodec.h"

namespace {

// Compared with the very end of the error text, line break included, so anything the tool prints
// after it turns the write into a failure.
const char WriteSuccessEnding[] = "bytes memory (100.00%).\r\n";
// Carries its own line feed because join() puts them only between records.
const char EndRecordLine[] = ":00000001FF\n";
// What the flashing tool prints when the named bus place no longer holds the modem.
const char UnpluggedMark[] = "modem unplugged";

} // namespace

void FlasherTool::setTimeouts(int startMs, int finishMs)
{
    startTimeout = startMs;
    finishTimeout = finishMs;
}

QString FlasherTool::program()
{
    // A relative path: it is resolved against the current directory, since run() sets no other for
    // the process.
    return QStringLiteral("./") + appBaseName + QStringLiteral(".dll");
}

bool FlasherTool::run(QStringList arguments, quint16 where, const QByteArray &input, Run &run)
{
    m_lastRun = Run();
    // Cleared so that the cause of an earlier run cannot be taken for this one's.
    m_cause.clear();
    // Named, the place keeps the tool off every other modem on the bus.
    if (where != 0)
        arguments.append(placeText(where));
    FlasherProcess process;
    process.start(program(), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(startTimeout)) {
        m_lastRun = run = Run();
        m_cause = QString::fromUtf8("не удалось запустить программу прошивки %1 (%2); переустановите пакет setupdevice")
                          .arg(program(), process.errorString());
        return false;
    }
    run = Run();
    run.started = true;
    // Stored before the wait, so that after a timeout lastRun() shows a tool that started but did
    // not finish.
    m_lastRun = run;
    if (!input.isEmpty())
        process.write(input);
    // Gives the tool the end of its input once the written data has gone out; a tool that reads to
    // the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(finishTimeout)) {
        // Rounded up to whole seconds: 30000 ms gives 30, 1500 ms gives 2.
        m_cause = QString::fromUtf8("программа прошивки не ответила за %1 с").arg((finishTimeout + 999) / 1000);
        return false;
    }
    run.finished = true;
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    // The tool prints UTF-8 text.
    run.errorText = QString::fromUtf8(process.readAllStandardError());
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    m_lastRun = run;
    return true;
}

QString FlasherTool::readEeprom(const QString &chip, quint16 where)
{
    Run run;
    if (!this->run({QStringLiteral("DeviceDFU.exe"), chip, QStringLiteral("read"), QStringLiteral("--eeprom")}, where,
                   QByteArray(), run))
        return QString();
    // A tool that crashed or failed delivered no EEPROM, whatever it printed.
    const bool failed = !run.normalExit || run.exitCode != 0;
    // An exit code of 0 with error text and no output also gives the caller an empty string, so it
    // needs a cause too. With no place or no context the modem counts as still on the bus, so that
    // an unknown state is not reported as unplugged.
    if (failed || (!run.errorText.isEmpty() && run.output.isEmpty()))
        m_cause = failureCause(run, where == 0 || !context || ::isOnBus(context, where), false);
    return failed ? QString() : run.output;
}

bool FlasherTool::writeEeprom(const QString &chip, quint16 where, const QString &records)
{
    Run run;
    if (!this->run({QStringLiteral("DeviceDFU.exe"), chip, QStringLiteral("flash"), QStringLiteral("--eeprom"),
                    QStringLiteral("--force"), QStringLiteral("STDIN")},
                   where, records.toLatin1(), run))
        return false;
    // Done only when the tool confirmed the whole image was written.
    const bool done = run.normalExit && run.exitCode == 0
            && run.errorText.endsWith(QLatin1String(WriteSuccessEnding), Qt::CaseSensitive);
    if (!done)
        m_cause = failureCause(run, where == 0 || !context || ::isOnBus(context, where), true);
    return done;
}

QString FlasherTool::failureCause(const Run &run, bool onBus, bool writing)
{
    const QString text = run.errorText;
    // Tested before the other signs, so that an unplugged modem is named as the cause whatever
    // else the tool printed.
    if (text.contains(QLatin1String(UnpluggedMark)) || !onBus) {
        return writing ? QString::fromUtf8("модем отключён во время записи")
                       : QString::fromUtf8("модем отключён во время чтения");
    }
    static const QRegularExpression missing(QStringLiteral("(\\S+) not found on PATH.*Debian package ([\\w.+-]+)"));
    const QRegularExpressionMatch lack = missing.match(text);
    if (lack.hasMatch()) {
        return QString::fromUtf8("не установлена программа %1; установите пакет %2")
                .arg(lack.captured(1), lack.captured(2));
    }
    // Comes before the check of the tool's own exit, so that a program named in the text is
    // reported by its name even when the tool itself ended normally.
    static const QRegularExpression crash(QStringLiteral("(\\S+) crashed"));
    const QRegularExpressionMatch crashed = crash.match(text);
    if (crashed.hasMatch())
        return QString::fromUtf8("программа %1 завершилась аварийно").arg(crashed.captured(1));
    if (!run.normalExit)
        return QString::fromUtf8("программа прошивки завершилась аварийно");
    // avrdude says "verification error" or "mismatch", dfu-programmer "did not validate".
    if (text.contains(QLatin1String("verif"), Qt::CaseInsensitive) || text.contains(QLatin1String("validate")))
        return QString::fromUtf8("проверка записанного программой прошивки не прошла: в модеме не то, что отправлено");
    if (text.contains(QLatin1String("did not finish within")))
        return QString::fromUtf8("программа прошивки не ответила вовремя");
    if (text.contains(QLatin1String("on the USB bus")))
        return QString::fromUtf8("загрузчик модема не найден на шине USB");
    // The outer trim drops trailing line breaks before the last line is taken: "a\r\nb\r\n" gives
    // "b". The result is empty only when the whole text is blank, and then the exit code is all
    // there is to report.
    const QString last = text.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (!last.isEmpty())
        return QString::fromUtf8("программа прошивки сообщила: %1").arg(last);
    return QString::fromUtf8("программа прошивки завершилась с кодом %1").arg(run.exitCode);
}

QString FlasherTool::imageRecords(const char *image, int size, int page)
{
    // A page size of 0 sends no data.
    QStringList records;
    // Without this test a page of 0 would never advance the address and the loop would not end.
    if (page > 0) {
        // The last record is cut to what remains: size 1000 with page 128 gives seven full records
        // and one of 104 bytes at 896.
        for (int address = 0; address < size; address += page)
            records.append(imageToHex(address, qMin(page, size - address), image));
    }
    records.append(QLatin1String(EndRecordLine));
    return records.join(QLatin1Char('\n'));
}
