/*
 * Takes a command on plugged modems from its first checks to its last wait. run() lets the
 * subclass refuse, loads the catalog and checks the program's mode before it hands over to
 * runWithModems(). From there a subclass can wait for one modem with waitForModem() or serve a
 * series with serveEachModem(). Both read the interrupted flag after a wait, because a stopped
 * wait and a failed one return the same null.
 */
#include "modemcommand.h"

#include <QDir>
#include <QTextStream>

#include "busmodems.h"
#include "modemsession.h"
#include "files/modelcatalog.h"
#include "files/settingsstore.h"

int ModemCommand::run(const CommandLine &line)
{
    const int refused = refuseEarly(line);
    if (refused != Fine)
        return refused;
    ModelCatalog catalog;
    QString error;
    if (!catalog.read(line.descriptionPath, &error))
        return fail(error);
    // The link follows the program's switch; in template mode it reads no modem.
    if (SettingsStore::instance()->isTemplateMode())
        return fail(QStringLiteral("%1 sets template mode, in which the program reads no modem: switch to "
                                   "modem setup in the program first").arg(SettingsStore::fileName()));
    return runWithModems(line, catalog);
}

int ModemCommand::refuseEarly(const CommandLine &)
{
    return Fine;
}

void ModemCommand::interrupt()
{
    // Set before the stops, so the code that follows an ended wait already finds the reason for
    // it.
    interrupted = true;
    if (session)
        session->stop();
    if (busModems)
        busModems->stop();
}

Device *ModemCommand::waitForModem(ModemSession &modems, const CommandLine &line)
{
    Device *modem = modems.waitForModem(line.waitSeconds * 1000);
    if (modem)
        return modem;
    // Asked first: an interrupted wait has usually seen no modem either and would otherwise be
    // reported as a timeout.
    if (interrupted) {
        fail(QStringLiteral("interrupted"));
    } else if (modems.hasArrived()) {
        fail(QStringLiteral("the modem could not be read: %1").arg(modems.errors().join(QStringLiteral("; "))));
    } else {
        fail(QStringLiteral("no modem of a model of %1 appeared within %2 s%3")
                     .arg(line.descriptionPath)
                     .arg(line.waitSeconds)
                     .arg(modems.errors().isEmpty()
                                  ? QString()
                                  : QStringLiteral(" (") + modems.errors().join(QStringLiteral("; ")) + QLatin1Char(')')));
    }
    return nullptr;
}

void ModemCommand::serveEachModem(ModemSession &modems, const QString &who, const std::function<bool(Device *)> &serve,
                                  int &done, int &failed)
{
    while (!interrupted) {
        Device *modem = modems.waitForModem(-1);
        // A wait ended by interrupt() is no failed modem, so it leaves before either count
        // changes.
        if (interrupted)
            break;
        if (modem) {
            serve(modem) ? ++done : ++failed;
        } else if (modems.hasArrived()) {
            // The modem was attached but not read, so serve() is not called and it counts as
            // failed.
            ++failed;
            out << "modem: read FAILED: " << modems.errors().join(QStringLiteral("; ")) << '\n';
            out.flush();
        }
        err << who << ": unplug the modem, then plug in the next\n";
        err.flush();
        // False means the session was stopped while the modem was still plugged in.
        if (!modems.waitUntilGone())
            break;
        err << who << ": waiting for the next modem\n";
        err.flush();
    }
}

QString ModemCommand::workspacePath(const QString &path, const CommandLine &line)
{
    // Relative to the workspace only when the user started in it.
    return line.workDir.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}
