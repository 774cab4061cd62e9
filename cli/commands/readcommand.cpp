/*
 * Reads plugged modems and passes their values on as text, JSON, a saved parameter file or rows of
 * a CSV fleet table. The value of -o picks the path: a table path goes to readFleet, anything
 * else, or nothing, to readModem. Both put a local ModemSession into the session member for the
 * length of the call and take the modem from waitForModem or serveEachModem. Fleet rows pass
 * through addFleetRow, which builds header and row from one parameter order, so the header also
 * serves to tell whose table a file is.
 */
#include "readcommand.h"

#include <QDateTime>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QTextStream>

#include "cli/modemsession.h"
#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/fleettable.h"
#include "files/modelcatalog.h"
#include "files/parametrfile.h"
#include "model/device.h"

namespace {

// The model's parameters in the window's order.
QList<Parametr *> windowOrder(Device *device)
{
    // This order fixes the columns of a fleet table, so a change in it makes tables already
    // written fail the header comparison in fleetModel.
    QList<Parametr *> parametrs;
    for (const ParametrRow &row : parametrRows(device))
        parametrs.append(row.parametr);
    return parametrs;
}

// The id of the model whose fleet table has this header; empty when no model's has.
QString fleetModel(const ModelCatalog &catalog, const QStringList &header)
{
    // Lists are equal only with the same texts in the same order, so a table with one column moved
    // or renamed matches no model. If two models had equal headers, the first in the catalog would
    // be named.
    for (Device *device : catalog.devices()) {
        if (FleetTable::header(windowOrder(device)) == header)
            return device->id();
    }
    return QString();
}

} // namespace

ReadCommand::ReadCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : ModemCommand(out, err, parent)
{
    m_name = QStringLiteral("read");
    m_summary = QStringLiteral("read the plugged modem's values");
    m_forms = {{QStringLiteral("[-o FILE.sdp]"),
                QStringLiteral("read the plugged modem and print its values like show, or save\n"
                               "them as a parameter file the program opens")},
               {QStringLiteral("[--each] -o FLEET.csv"),
                QStringLiteral("add the modem's row to a fleet table: time, bus place, model, then\n"
                               "every value, the read-only ones first; a new file gets the header.\n"
                               "With --each, one modem after another until interrupted. A file\n"
                               "whose columns are another model's is refused")}};
    m_options = QStringList{QLatin1String(Option::Out), QLatin1String(Option::Each), QLatin1String(Option::Json),
                 QLatin1String(Option::ShowSecrets)};
}

int ReadCommand::refuseEarly(const CommandLine &line)
{
    // Without this check runWithModems would send a path that is no table to readModem, which
    // reads one modem and does not look at --each.
    if (line.has(Option::Each) && !isTablePath(line.value(Option::Out)))
        return fail(QStringLiteral("read --each needs -o TABLE.csv, the fleet table it adds a row to for each modem\n")
                    + line.usage);
    return Fine;
}

int ReadCommand::runWithModems(const CommandLine &line, ModelCatalog &catalog)
{
    ValuePrinter print(out, line.has(Option::ShowSecrets));
    return isTablePath(line.value(Option::Out)) ? readFleet(line, catalog, print) : readModem(line, catalog, print);
}

int ReadCommand::readModem(const CommandLine &line, ModelCatalog &catalog, ValuePrinter &print)
{
    ModemSession modems(catalog);
    // Declared after modems, so it is destroyed first: session gets its former value back before
    // the object it points to is gone, on every return path.
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    Device *modem = waitForModem(modems, line);
    if (!modem)
        return UsageOrIoError;
    const QString path = line.value(Option::Out);
    // A path given with -o is handled first and returns, so --json has no effect on a saved file.
    if (!path.isEmpty()) {
        if (!saveParametrFile(path, modem))
            return fail(QStringLiteral("%1: %2").arg(path, parametrFileWriteErrorText()));
        out << path << ": " << modelLine(modem) << '\n';
        out.flush();
        return Fine;
    }
    if (line.has(Option::Json)) {
        printJson(QJsonObject{{QStringLiteral("model"), modelJson(modem)},
                              {QStringLiteral("parametrs"), print.valuesJson(modem)}});
        return Fine;
    }
    out << "modem: " << modelLine(modem) << '\n';
    print.printValues(modem);
    return Fine;
}

// Returns true only when the row went in. The caller turns false into Findings, or has it counted
// as failed with --each; the line printed here tells a refusal from an error.
bool ReadCommand::addFleetRow(FleetTable &fleet, const ModelCatalog &catalog, const QString &place, Device *modem,
                              ValuePrinter &print, bool showSecrets)
{
    const QString who = print.modemLine(modem) + (place.isEmpty() ? QString() : QStringLiteral(" at ") + place);
    // One list serves both the row and the header, which keeps each value under its own column.
    const QList<Parametr *> order = windowOrder(modem);
    const QStringList row = FleetTable::row(QDateTime::currentDateTime(), place, modem->id(), order, showSecrets);
    QString error;
    if (fleet.append(FleetTable::header(order), row, &error)) {
        out << who << ": added to " << fleet.path() << '\n';
        out.flush();
        return true;
    }
    // A failed append with an empty error text means that the file's columns are another model's;
    // a text means the append itself failed. The refusal looks the file's header up again to name
    // the model it belongs to.
    if (error.isEmpty()) {
        const QString other = fleetModel(catalog, fleet.fileHeader());
        out << who << ": refused, " << fleet.path() << " holds the columns of model " << other
            << "; nothing was added (give each model a table of its own)\n";
    } else {
        out << who << ": NOT added: " << error << '\n';
    }
    out.flush();
    return false;
}

int ReadCommand::readFleet(const CommandLine &line, ModelCatalog &catalog, ValuePrinter &print)
{
    const QString path = line.value(Option::Out);
    const bool showSecrets = line.has(Option::ShowSecrets);
    FleetTable fleet;
    QString error;
    // The table is opened before waiting for a modem, so an unusable path is reported without
    // anyone having to plug one in.
    if (!fleet.open(path, &error))
        return fail(error);
    // Refused before any modem is read: no modem of the description would fit such a file.
    if (!fleet.fileHeader().isEmpty() && fleetModel(catalog, fleet.fileHeader()).isEmpty())
        return fail(QStringLiteral("%1: its first row is not the header of a fleet table of any model of %2 "
                                   "(another table, or another description file); nothing was written, name a new "
                                   "file").arg(path, line.descriptionPath));
    ModemSession modems(catalog);
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    if (!line.has(Option::Each)) {
        Device *modem = waitForModem(modems, line);
        if (!modem)
            return UsageOrIoError;
        // The place is asked for after waitForModem has returned a modem, as it describes the
        // modem the session is on.
        return addFleetRow(fleet, catalog, modems.place(), modem, print, showSecrets) ? Fine : Findings;
    }

    err << "fleet: adding a row to " << path << " for every modem plugged in; interrupt to stop\n";
    err.flush();
    int added = 0;
    int failed = 0;
    // The lambda's result decides which count a modem falls under. One refused modem does not end
    // the loop here, but it makes the final result Findings.
    serveEachModem(modems, QStringLiteral("fleet"),
                   [&](Device *modem) { return addFleetRow(fleet, catalog, modems.place(), modem, print, showSecrets); },
                   added, failed);
    // The totals go to err, so out carries just the result lines of the modems.
    err << "fleet: " << added << " added to " << path << ", " << failed << " failed or refused\n";
    err.flush();
    return failed == 0 ? Fine : Findings;
}
