#ifndef STATIONCOMMAND_H
#define STATIONCOMMAND_H

#include <QMap>

#include "cli/command.h"
#include "link/station.h"

// setupdevice-tool station: serves every modem on the bus with one parameter file, one line per modem.
class StationCommand : public Command
{
    Q_OBJECT
public:
    StationCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    // Runs until interrupted; 0 when every modem plugged was written and its result is in the journal,
    // 1 otherwise, 2 when it did not start.
    int run(const CommandLine &line) override;
    // The first ends the station after the writes in progress; later ones say it is waiting.
    void interrupt() override;

private:
    void printResult(const StationResult &result);
    // A row found in two modems: counted, and said on standard error.
    void printConflict(const QString &note);
    // The modems whose runs are in progress, with their sockets and stages, for the one who waits.
    QString runsInProgress() const;

    Station *station = nullptr;
    // The stage of each run in progress, by bus place.
    QMap<QString, Station::Stage> stages;
    int interrupts = 0;
    int written = 0;
    int conflicts = 0;
    int failed = 0;
    int refused = 0;
    int unserved = 0;
};

#endif // STATIONCOMMAND_H
