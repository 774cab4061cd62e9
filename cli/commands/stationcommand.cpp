/*
 * Runs a Station engine with one parameter file and reports what it does to each modem. run()
 * turns the command line into a StationSetup, connects the engine's signals, then starts it and
 * stays in an event loop until it has stopped. The signal handlers print a line per result and
 * keep the counters and the map of stages, which the closing summary and interrupt() read. Results
 * go to out, while notices, conflicts found by the engine and totals go to err. After the loop the
 * results still outside the journal are delivered once more before the exit code is settled.
 */
#include "stationcommand.h"

#include <QEventLoop>
#include <QScopedValueRollback>
#include <QTextStream>

#include "cli/options.h"
#include "files/journal.h"
#include "files/settingsstore.h"

StationCommand::StationCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : Command(out, err, parent)
{
    m_name = QStringLiteral("station");
    m_summary = QStringLiteral("serve every modem plugged anywhere on the bus with one parameter file");
    m_forms = {{QStringLiteral("FILE.sdp [--values TABLE.csv [--next] [--reuse] [--new-batch]] [--journal J] "
                                "[--parallel N]"),
                QStringLiteral("serve every modem plugged anywhere on the bus, N at once (all by\n"
                               "default): read, check the model, the modem's own row of the table,\n"
                               "backup, journal, write, read back and compare; one line each, once\n"
                               "per plug. Ctrl+C stops after the writes in progress")}};
    m_options = QStringList{QLatin1String(Option::Values), QLatin1String(Option::Next), QLatin1String(Option::Reuse),
                 QLatin1String(Option::NewBatch), QLatin1String(Option::Parallel), QLatin1String(Option::Journal)};
    m_minArguments = 1;
    m_maxArguments = 1;
}

int StationCommand::run(const CommandLine &line)
{
    StationSetup setup;
    setup.descriptionPath = line.descriptionPath;
    setup.filePath = line.arguments.at(0);
    setup.tablePath = line.value(Option::Values);
    setup.next = line.has(Option::Next);
    setup.reuse = line.has(Option::Reuse);
    setup.newBatch = line.has(Option::NewBatch);
    // A journal named on the command line wins over the stored one; a missing or empty option
    // falls back to the stored one.
    setup.journalAddress = line.value(Option::Journal).isEmpty() ? SettingsStore::storedJournal() : line.value(Option::Journal);
    // A missing option gives 0, since toInt returns 0 for an empty text. The start line shows 0 as
    // "all" and 3 as "3".
    setup.parallel = line.value(Option::Parallel).toInt();
    setup.source = QString::fromUtf8(JournalSource::Station);
    Station engine;
    QStringList problems;
    // Every problem gets a line of its own, and the return comes before the engine is started.
    if (!engine.prepare(setup, &problems)) {
        for (const QString &problem : qAsConst(problems))
            err << "setupdevice-tool: " << problem << '\n';
        err << "setupdevice-tool: station not started; nothing was written\n";
        err.flush();
        return UsageOrIoError;
    }
    // From here interrupt() can reach the engine; before and after it finds a null pointer and
    // returns. The guard is declared after engine, so the pointer is reset before the engine is
    // destroyed.
    const QScopedValueRollback<Station *> current(station, &engine);
    QEventLoop loop;
    // Keeps just the runs in progress: a new stage replaces the old one of that place, and
    // Finished removes the entry. All connections are made before start(), so no signal of the run
    // is missed.
    connect(&engine, &Station::stageChanged, this, [this](const QString &place, Station::Stage stage) {
        if (stage == Station::Finished)
            stages.remove(place);
        else
            stages.insert(place, stage);
    });
    connect(&engine, &Station::modemFinished, this, &StationCommand::printResult);
    connect(&engine, &Station::modemNotServed, this, [this](const QString &place) {
        ++unserved;
        out << place << ": not served: the station stopped before its turn\n";
        out.flush();
    });
    connect(&engine, &Station::stopped, &loop, &QEventLoop::quit);
    connect(&engine, &Station::conflictFound, this, &StationCommand::printConflict);
    for (const QString &notice : engine.notices())
        err << "station: " << notice << '\n';
    // Starts the count with the conflicts known beforehand, so they alone are enough for Findings
    // at the end.
    conflicts = engine.conflictsAtStart().size();

    err << "station: writing " << setup.filePath << " (model " << engine.modelId() << ")";
    // A negative number means that no table is in use. A table with 0 rows is still announced.
    if (engine.tableRows() >= 0)
        err << " with the values of " << setup.tablePath << " (" << engine.tableRows() << " rows)";
    err << " to every modem plugged in, " << (setup.parallel > 0 ? QString::number(setup.parallel) : QStringLiteral("all"))
        << " at once; journal " << engine.journalName() << "; interrupt to stop\n";
    err.flush();
    engine.start();
    loop.exec();

    // The last chance for results the journal did not take while the station ran.
    engine.settle();
    // What deliver() returns is the count still outstanding after this attempt. The notes it
    // collects go through printConflict, which counts them, so this has to come before the totals
    // are printed.
    QStringList late;
    const int undelivered = engine.undelivered() > 0 ? engine.deliver(&late) : 0;
    for (const QString &note : qAsConst(late))
        printConflict(note);
    err << "station: " << written << " written, " << failed << " failed, " << refused << " refused";
    if (unserved > 0)
        err << ", " << unserved << " not served";
    if (conflicts > 0)
        err << ", " << conflicts << " conflict(s)";
    err << '\n';
    if (undelivered > 0)
        err << "station: " << undelivered << " result(s) not in the journal " << engine.journalName() << " yet; kept in "
            << engine.outboxFolder() << ", they go in at the next start\n";
    err.flush();
    // Fine needs all five counts to be zero. Five modems written with one result still outside the
    // journal therefore give Findings, though none failed.
    return failed == 0 && refused == 0 && unserved == 0 && undelivered == 0 && conflicts == 0 ? Fine : Findings;
}

void StationCommand::interrupt()
{
    if (!station)
        return;
    // The count is raised after the comparison: the first call sees 0 and stops the station, the
    // second sees 1 and only reports. stop() is thus called once.
    if (interrupts++ == 0) {
        station->stop();
        if (station->busy() > 0)
            err << "station: stopping after the " << station->busy() << " write(s) in progress\n";
    } else {
        err << "station: waiting for " << station->busy() << " write(s) in progress to finish" << runsInProgress()
            << '\n';
    }
    err.flush();
}

// Builds a text such as ": PLACE in PORT (STAGE), PLACE (STAGE)", leaving out the port where none
// is known, and an empty text when nothing runs. It uses station unchecked; interrupt() has tested
// the pointer before calling it.
QString StationCommand::runsInProgress() const
{
    QStringList runs;
    for (auto it = stages.cbegin(); it != stages.cend(); ++it) {
        const QString port = station->portOf(it.key());
        runs << QStringLiteral("%1%2 (%3)").arg(it.key(), port.isEmpty() ? QString() : QStringLiteral(" in ") + port,
                                               Station::stageText(it.value()));
    }
    return runs.isEmpty() ? QString() : QStringLiteral(": ") + runs.join(QStringLiteral(", "));
}

// Puts the line together piece by piece and ends it once, after the switch, so each outcome adds
// only its own part. The counters raised here are those of the summary in run().
void StationCommand::printResult(const StationResult &result)
{
    out << result.place << ' ' << (result.model.isEmpty() ? QStringLiteral("?") : result.model);
    if (!result.key.isEmpty())
        out << ' ' << result.keyName << '=' << result.key;
    if (result.row > 0)
        out << " row " << result.row;
    switch (result.outcome) {
    case StationResult::Written:
        ++written;
        out << ": written and verified";
        // Still counted as written, because the modem does hold the values. The pending journal
        // entry is said on err as well, and run() tries to deliver it at the end.
        if (result.journalPending) {
            out << ", journal not updated: " << result.reason;
            err << "station: " << result.place << ": written, but its result is not in the journal yet\n";
            err.flush();
        }
        break;
    case StationResult::Failed:
        ++failed;
        out << ": FAILED: " << result.reason;
        break;
    case StationResult::Refused:
        ++refused;
        out << ": refused: " << result.reason;
        break;
    }
    // A conflict is counted beside the outcome, so one modem can raise both written and conflicts.
    if (!result.conflict.isEmpty()) {
        ++conflicts;
        out << ", CONFLICT: " << result.conflict;
    }
    if (!result.backup.isEmpty())
        out << ", backup " << result.backup;
    out << '\n';
    out.flush();
}

void StationCommand::printConflict(const QString &note)
{
    ++conflicts;
    err << "station: CONFLICT: " << note << '\n';
    err.flush();
}
