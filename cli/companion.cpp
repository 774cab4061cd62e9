#include "companion.h"

#include <csignal>

#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <QDir>

#include "busmodems.h"
#include "descriptionchecker.h"
#include "imagecomparison.h"
#include "modemsession.h"
#include "journalcommand.h"
#include "stationcommand.h"
#include "files/settingsstore.h"
#include "files/journal.h"
#include "files/modelcatalog.h"
#include "parametrrows.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "files/eeprombackup.h"
#include "files/fleettable.h"
#include "files/parametrfile.h"
#include "files/valuestable.h"
#include "model/parametr.h"

namespace {

const char DefaultDescription[] = "./config/setupdevice.xml";

QString quoted(const QString &text)
{
    // A JSON string shows empty values and odd characters unambiguously.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A bus place as the user types it, usb:BBB:DDD with or without leading zeros; 0 when it is none.
quint16 placeWhere(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^usb:(\\d{1,3}):(\\d{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    const int bus = match.captured(1).toInt();
    const int address = match.captured(2).toInt();
    return match.hasMatch() && bus > 0 && bus < 256 && address > 0 && address < 256 ? quint16(bus << 8 | address) : 0;
}

QString tabCaption(const QString &tab)
{
    return tab.isEmpty() ? QStringLiteral("(no tab)") : tab;
}

// A values table is told by its suffix: parameter files are XML whatever their name.
bool isTablePath(const QString &path)
{
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

// The model's parameters in the window's order.
QList<Parametr *> windowOrder(Device *device)
{
    QList<Parametr *> parametrs;
    for (const ParametrRow &row : parametrRows(device))
        parametrs.append(row.parametr);
    return parametrs;
}

// The id of the model whose fleet table has this header; empty when no model's has.
QString fleetModel(const ModelCatalog &catalog, const QStringList &header)
{
    for (Device *device : catalog.devices()) {
        if (FleetTable::header(windowOrder(device)) == header)
            return device->id();
    }
    return QString();
}

// What a write would be refused for: only writable values count, as in the program.
QString invalidReason(const Parametr *parametr)
{
    return parametr->isReadOnly() ? QString() : parametr->invalidReason();
}

} // namespace

QString Companion::jsonValue(const Parametr *parametr, const QString &value) const
{
    return showSecrets ? value : parametr->shownValue(value);
}

QString Companion::textValue(const Parametr *parametr, const QString &value) const
{
    // A hidden secret goes unquoted, so it cannot pass for a value "***".
    const bool hidden = !showSecrets && parametr->isSecret() && !value.isEmpty();
    return hidden ? parametr->shownValue(value) : quoted(value);
}

QJsonArray Companion::changesJson(const QList<ValueChange> &changes) const
{
    QJsonArray list;
    for (const ValueChange &change : changes)
        list.append(QJsonObject{{QStringLiteral("tab"), change.row.tab},
                                {QStringLiteral("group"), change.row.group},
                                {QStringLiteral("name"), change.row.parametr->name()},
                                {QStringLiteral("a"), jsonValue(change.row.parametr, change.from)},
                                {QStringLiteral("b"), jsonValue(change.row.parametr, change.to)}});
    return list;
}

QJsonArray Companion::valuesJson(Device *device) const
{
    QJsonArray values;
    for (const ParametrRow &row : parametrRows(device)) {
        const Parametr *parametr = row.parametr;
        QJsonObject value{{QStringLiteral("tab"), row.tab},
                          {QStringLiteral("group"), row.group},
                          {QStringLiteral("name"), parametr->name()},
                          {QStringLiteral("value"), jsonValue(parametr, parametr->value())},
                          {QStringLiteral("readonly"), parametr->isReadOnly()}};
        if (parametr->isSecret())
            value.insert(QStringLiteral("secret"), true);
        const QString invalid = invalidReason(parametr);
        if (!invalid.isEmpty())
            value.insert(QStringLiteral("invalid"), invalid);
        values.append(value);
    }
    return values;
}

Companion::Companion(QTextStream &out, QTextStream &err, QObject *parent)
    : QObject(parent)
    , out(out)
    , err(err)
    , descriptionPath(QLatin1String(DefaultDescription))
{
}

QString Companion::usage()
{
    return QStringLiteral(
        "usage: setupdevice-tool [-C FOLDER] [-d DESCRIPTION.xml] [--json] COMMAND [ARGUMENTS]\n"
        "\n"
        "Works on the files and modems of SetupDevice with the program's own reader, codec and\n"
        "flashing tool, from the working directory the program uses.\n"
        "\n"
        "commands:\n"
        "  check [DESCRIPTION.xml]   report what the program would silently accept or fail on,\n"
        "                            as FILE:LINE: error|warning: TEXT\n"
        "  show FILE.sdp             the file's model and every value as the program loads it\n"
        "  diff A.sdp B.sdp          the parameters whose values differ\n"
        "  diff TABLE.csv FILE.sdp   every cell of a values table (a fleet table, say) that differs from\n"
        "                            what a write of the file leaves in a modem, one line each, the row\n"
        "                            named by its place, model and read-only values; either order.\n"
        "                            A secret exported as *** is not checked\n"
        "  read [-o FILE.sdp]        read the plugged modem and print its values like show, or save\n"
        "                            them as a parameter file the program opens\n"
        "  read [--each] -o FLEET.csv\n"
        "                            add the modem's row to a fleet table: time, bus place, model, then\n"
        "                            every value, the read-only ones first; a new file gets the header.\n"
        "                            With --each, one modem after another until interrupted. A file\n"
        "                            whose columns are another model's is refused\n"
        "  diff-modem FILE.sdp       what a write of FILE.sdp would change on the plugged modem\n"
        "  write FILE.sdp [--each]   back the modem's EEPROM up under backup/, write the file's values,\n"
        "                            read back and compare; with --each, a provisioning station: waits\n"
        "                            for one modem after another, one line each, until interrupted.\n"
        "                            A file with a value that breaks its rules is refused, one line\n"
        "                            per such field, and nothing is written\n"
        "  restore BACKUP.sdp [--place usb:BBB:DDD] [--yes]\n"
        "                            put a backup from backup/ back into its own modem, whole: id,\n"
        "                            read-only fields and every other byte. Its own modem is the one\n"
        "                            plugged with the backup's USB ids, model id and read-only values;\n"
        "                            when none or several are, the modems are listed and nothing is\n"
        "                            written. Shows what changes and asks first, keeps a backup of the\n"
        "                            modem as it is, reads back and compares\n"
        "%1"
        "  station FILE.sdp [--values TABLE.csv [--next] [--reuse]] [--journal J] [--parallel N]\n"
        "                            serve every modem plugged anywhere on the bus, N at once (all by\n"
        "                            default): read, check the model, the modem's own row of the table,\n"
        "                            backup, journal, write, read back and compare; one line each, once\n"
        "                            per plug. Ctrl+C stops after the writes in progress\n"
        "\n"
        "The modem commands use the flashing tool ./setupdevice.dll and the USB watcher exactly as the\n"
        "program does; start them from the program's working directory (or name it with -C), with the\n"
        "program closed.\n"
        "\n"
        "options:\n"
        "  -C FOLDER     work in FOLDER as the program's working directory (description file,\n"
        "                settings, flashing tool, backup/); files named on the command line are\n"
        "                still taken from where the tool was started\n"
        "  -d FILE       description file (default ./config/setupdevice.xml)\n"
        "  --json        print show, diff, read, diff-modem and check as JSON (not diff of a table)\n"
        "  -o FILE       read: save the values as a parameter file instead of printing them; a name\n"
        "                ending in .csv appends the modem's row to that fleet table\n"
        "  --each        write, read -o FLEET.csv: go on with the next modem until interrupted\n"
        "  --yes         restore: do not ask; needed when standard input is not a terminal. Only\n"
        "                the backup's own modem is restored so\n"
        "  --place usb:BBB:DDD\n"
        "                restore: the modem at this bus place (as the list of modems shows it); one\n"
        "                that is not the backup's own is written only when confirmed at the question\n"
        "  --values FILE station: a CSV table, one column named after a read-only parameter (the\n"
        "                key, e.g. the serial number), the others after writable ones; each modem\n"
        "                takes the row of its key, once per journal\n"
        "  --next        station: a table without a key column, its rows handed out in order; a\n"
        "                restarted station goes on after the last row written\n"
        "  --reuse       station: a row already written may be written again\n"
        "  --parallel N  station: at most N modems at once\n"
        "  --journal J   write, restore, station: journal the writes in J, an SQLite file or\n"
        "                postgresql://user@host[:port]/database (default ./journal.sqlite)\n"
        "  --show-secrets\n"
        "                print the values of secret parameters (PINs, passwords), in a fleet table\n"
        "                too; they show as ***\n"
        "  --wait SEC    how long read, diff-modem, write and restore wait for a modem (default 30)\n"
        "  -v            also print the program's log lines on standard error\n"
        "  -h, --help    this text\n"
        "\n"
        "exit codes: 0 fine, 1 findings or differences, 2 usage or I/O error\n").arg(journalCommandUsage());
}

int Companion::fail(const QString &text)
{
    err << "setupdevice-tool: " << text << '\n';
    err.flush();
    return UsageOrIoError;
}

void Companion::printJson(const QJsonObject &object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    out.flush();
}

int Companion::run(const QStringList &arguments)
{
    QStringList positional;
    // The option's value, the next argument; false when the line ends first.
    const auto takeValue = [&arguments](int &i, QString *value) {
        if (++i >= arguments.size())
            return false;
        *value = arguments.at(i);
        return true;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The journal command takes the rest of the line as its own.
        if (positional.isEmpty() && argument == QLatin1String("journal")) {
            if (!workDir.isEmpty() && !QDir::setCurrent(workDir))
                return fail(QStringLiteral("%1: cannot work in this folder").arg(workDir));
            const QString configured = SettingsStore::storedJournal();
            return runJournalCommand((configured.isEmpty() ? QStringList()
                                                           : QStringList{QStringLiteral("--journal"), configured})
                                             + arguments.mid(i + 1),
                                     out, err);
        }
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            out << usage();
            out.flush();
            return Fine;
        } else if (argument == QLatin1String("-d")) {
            if (!takeValue(i, &descriptionPath))
                return fail(QStringLiteral("-d needs a file name\n") + usage());
            descriptionGiven = true;
        } else if (argument == QLatin1String("--json")) {
            json = true;
        } else if (argument == QLatin1String("--each")) {
            each = true;
        } else if (argument == QLatin1String("--yes")) {
            yes = true;
        } else if (argument == QLatin1String("--place")) {
            if (!takeValue(i, &place) || !placeWhere(place))
                return fail(QStringLiteral("--place needs a bus place, usb:BBB:DDD\n") + usage());
        } else if (argument == QLatin1String("--values")) {
            if (!takeValue(i, &tablePath))
                return fail(QStringLiteral("--values needs a table file\n") + usage());
        } else if (argument == QLatin1String("--next")) {
            next = true;
        } else if (argument == QLatin1String("--reuse")) {
            reuse = true;
        } else if (argument == QLatin1String("--journal")) {
            if (!takeValue(i, &journalAddress))
                return fail(QStringLiteral("--journal needs a file or a postgresql:// address\n") + usage());
        } else if (argument == QLatin1String("--parallel")) {
            bool ok = false;
            parallel = arguments.value(++i).toInt(&ok);
            if (!ok || parallel < 1)
                return fail(QStringLiteral("--parallel needs a number of modems\n") + usage());
        } else if (argument == QLatin1String("--show-secrets")) {
            showSecrets = true;
        } else if (argument == QLatin1String("-C")) {
            if (!takeValue(i, &workDir))
                return fail(QStringLiteral("-C needs a folder\n") + usage());
        } else if (argument == QLatin1String("-o")) {
            if (!takeValue(i, &outPath))
                return fail(QStringLiteral("-o needs a file name\n") + usage());
        } else if (argument == QLatin1String("--wait")) {
            bool ok = false;
            waitSeconds = arguments.value(++i).toInt(&ok);
            if (!ok || waitSeconds < 0)
                return fail(QStringLiteral("--wait needs a number of seconds\n") + usage());
        } else if (argument == QLatin1String("-v")) {
            // Handled by main, which installs the message handler before anything logs.
        } else if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) {
            return fail(QStringLiteral("unknown option %1\n").arg(argument) + usage());
        } else {
            positional.append(argument);
        }
    }
    if (positional.isEmpty())
        return fail(QStringLiteral("no command given\n") + usage());

    const QString command = positional.takeFirst();
    if (!workDir.isEmpty()) {
        // Files named on the command line stay where the user was; the rest is the workspace's.
        const QDir here = QDir::current();
        const auto fromHere = [&here](const QString &path) { return QDir::cleanPath(here.absoluteFilePath(path)); };
        for (QString &path : positional)
            path = fromHere(path);
        if (!outPath.isEmpty())
            outPath = fromHere(outPath);
        if (!tablePath.isEmpty())
            tablePath = fromHere(tablePath);
        if (!journalAddress.isEmpty() && !journalAddress.contains(QLatin1String("://")))
            journalAddress = fromHere(journalAddress);
        descriptionPath = fromHere(descriptionGiven ? descriptionPath : workDir + QLatin1Char('/') + descriptionPath);
        if (!QDir::setCurrent(workDir))
            return fail(QStringLiteral("%1: cannot work in this folder").arg(workDir));
    }
    if (command == QLatin1String("check") && positional.size() <= 1)
        return check(positional.value(0, descriptionPath));
    if (command == QLatin1String("show") && positional.size() == 1)
        return show(positional.at(0));
    if (command == QLatin1String("diff") && positional.size() == 2) {
        const bool tableA = isTablePath(positional.at(0));
        const bool tableB = isTablePath(positional.at(1));
        if (!tableA && !tableB)
            return diff(positional.at(0), positional.at(1));
        if (tableA && tableB)
            return fail(QStringLiteral("diff compares a table with a parameter file, not two tables\n") + usage());
        if (json)
            return fail(QStringLiteral("--json is not given for diff of a table\n") + usage());
        return tableA ? diffTable(positional.at(0), positional.at(1)) : diffTable(positional.at(1), positional.at(0));
    }
    if ((!outPath.isEmpty() && command != QLatin1String("read"))
            || (each && command != QLatin1String("write") && command != QLatin1String("read"))
            || ((yes || !place.isEmpty()) && command != QLatin1String("restore"))
            || ((!tablePath.isEmpty() || next || reuse || parallel > 0) && command != QLatin1String("station")))
        return fail(QStringLiteral("-o belongs to read, --each to write and read, --yes and --place to restore, --values, --next, "
                                   "--reuse and --parallel to station\n") + usage());
    if (command == QLatin1String("read") && each && !isTablePath(outPath))
        return fail(QStringLiteral("read --each needs -o TABLE.csv, the fleet table it adds a row to for each modem\n")
                    + usage());
    if (command == QLatin1String("read") && positional.isEmpty())
        return isTablePath(outPath) ? readFleet(outPath) : readModem(outPath);
    if (command == QLatin1String("diff-modem") && positional.size() == 1)
        return diffModem(positional.at(0));
    if (command == QLatin1String("write") && positional.size() == 1)
        return writeModem(positional.at(0));
    if (command == QLatin1String("restore") && positional.size() == 1)
        return restore(positional.at(0));
    if (command == QLatin1String("station") && positional.size() == 1)
        return station(positional.at(0));
    return fail(QStringLiteral("unknown command or wrong number of arguments: %1\n").arg(command) + usage());
}

int Companion::check(const QString &path)
{
    DescriptionChecker checker(path);
    if (!checker.run())
        return fail(QStringLiteral("%1: cannot open the description file").arg(path));
    const QList<Finding> findings = checker.findings();
    if (json) {
        QJsonArray list;
        for (const Finding &finding : findings)
            list.append(QJsonObject{{QStringLiteral("file"), path},
                                    {QStringLiteral("line"), finding.line},
                                    {QStringLiteral("severity"), finding.error ? QStringLiteral("error")
                                                                               : QStringLiteral("warning")},
                                    {QStringLiteral("text"), finding.text}});
        printJson(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("models"), checker.modelCount()},
                              {QStringLiteral("findings"), list}});
    } else {
        for (const Finding &finding : findings)
            out << path << ':' << finding.line << ": " << (finding.error ? "error" : "warning") << ": "
                << finding.text << '\n';
        out.flush();
    }
    return findings.isEmpty() ? Fine : Findings;
}

void Companion::printValues(Device *device)
{
    QString tab;
    QString group;
    bool first = true;
    for (const ParametrRow &row : parametrRows(device)) {
        if (first || row.tab != tab) {
            out << tabCaption(row.tab) << '\n';
            tab = row.tab;
            group.clear();
            first = true;
        }
        if (first || row.group != group) {
            if (!row.tab.isEmpty())
                out << "  " << (row.group.isEmpty() ? QStringLiteral("(group without name)") : row.group) << '\n';
            group = row.group;
        }
        first = false;
        out << "    " << row.parametr->name() << ": " << textValue(row.parametr, row.parametr->value());
        if (row.parametr->isReadOnly())
            out << " (read-only)";
        const QString invalid = invalidReason(row.parametr);
        if (!invalid.isEmpty())
            out << "  <- invalid: " << invalid;
        out << '\n';
    }
    out.flush();
}

Device *Companion::openParametrFile(ModelCatalog &catalog, const QString &path, QString *error)
{
    if (!catalog.read(descriptionPath, error))
        return nullptr;
    return catalog.loadParametrFile(path, error);
}

int Companion::show(const QString &path)
{
    ModelCatalog catalog;
    QString error;
    Device *device = openParametrFile(catalog, path, &error);
    if (!device)
        return fail(error);
    if (json) {
        printJson(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("model"), modelJson(device)},
                              {QStringLiteral("parametrs"), valuesJson(device)}});
        return Fine;
    }
    out << path << ": " << modelLine(device) << '\n';
    printValues(device);
    return Fine;
}

int Companion::diff(const QString &pathA, const QString &pathB)
{
    ModelCatalog catalogA;
    ModelCatalog catalogB;
    QString error;
    Device *a = openParametrFile(catalogA, pathA, &error);
    if (!a)
        return fail(error);
    Device *b = openParametrFile(catalogB, pathB, &error);
    if (!b)
        return fail(error);
    if (a->id() != b->id()) {
        if (json)
            printJson(QJsonObject{{QStringLiteral("a"), modelJson(a)}, {QStringLiteral("b"), modelJson(b)},
                                  {QStringLiteral("sameModel"), false}});
        else
            out << "different models: " << pathA << " is " << a->id() << ", " << pathB << " is " << b->id()
                << '\n';
        out.flush();
        return Findings;
    }

    const QList<ValueChange> changes = valueChanges(a, b);
    if (json)
        printJson(QJsonObject{{QStringLiteral("a"), pathA}, {QStringLiteral("b"), pathB},
                              {QStringLiteral("model"), modelJson(a)},
                              {QStringLiteral("sameModel"), true},
                              {QStringLiteral("differences"), changesJson(changes)}});
    else
        printDifferences(changes);
    return changes.isEmpty() ? Fine : Findings;
}

int Companion::diffTable(const QString &tablePath, const QString &filePath)
{
    ModelCatalog catalog;
    QString error;
    Device *fileModel = openParametrFile(catalog, filePath, &error);
    if (!fileModel)
        return fail(error);
    ValuesTable table;
    if (!table.read(tablePath, &error))
        return fail(error);

    // What a modem holds after a write of the file: its values cut and encoded as the write does.
    const QList<Parametr *> parametrs = fileModel->parametrs();
    const QStringList after = valuesAfterWrite(fileModel);
    const QStringList header = table.header();
    int differences = 0;
    // The columns that tell the modem: its place, model and read-only values; and the parameter of each column.
    QList<int> identity;
    QList<int> compared;
    QList<int> columnParametr;
    for (int column = 0; column < header.size(); ++column) {
        const QString &name = header.at(column);
        int index = -1;
        for (int i = 0; i < parametrs.size() && index < 0; ++i) {
            if (parametrs.at(i)->name() == name)
                index = i;
        }
        columnParametr.append(index);
        if (name == FleetTable::PlaceColumn || name == FleetTable::ModelColumn
                || (index >= 0 && parametrs.at(index)->isReadOnly())) {
            identity.append(column);
        } else if (index >= 0) {
            compared.append(column);
        } else if (name != FleetTable::TimeColumn) {
            out << "column " << quoted(name) << " names no parameter of model " << fileModel->id() << '\n';
            ++differences;
        }
    }
    const int modelColumn = header.indexOf(FleetTable::ModelColumn);

    QStringList notChecked;
    for (int index = 0; index < table.rowCount(); ++index) {
        const QStringList cells = table.row(index);
        QStringList keys;
        for (const int column : qAsConst(identity)) {
            const int parametr = columnParametr.at(column);
            keys.append(header.at(column) + QLatin1Char('=')
                        + (parametr >= 0 ? textValue(parametrs.at(parametr), cells.at(column)) : quoted(cells.at(column))));
        }
        const QString label = QStringLiteral("row %1").arg(index + 1)
                + (keys.isEmpty() ? QString() : QStringLiteral(" (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')'));
        if (table.cellCount(index) != header.size()) {
            out << label << ": " << table.cellCount(index) << " cells, the header has " << header.size() << '\n';
            ++differences;
            continue;
        }
        if (modelColumn >= 0 && cells.at(modelColumn) != fileModel->id()) {
            out << label << ": a modem of model " << quoted(cells.at(modelColumn)) << ", " << filePath
                << " is for model " << fileModel->id() << '\n';
            ++differences;
            continue;
        }
        for (const int column : qAsConst(compared)) {
            const Parametr *parametr = parametrs.at(columnParametr.at(column));
            const QString &cell = cells.at(column);
            const QString &expected = after.at(columnParametr.at(column));
            // Exported without --show-secrets, a secret's cell holds *** in place of the value.
            if (parametr->isSecret() && !cell.isEmpty() && parametr->shownValue(cell) == cell) {
                if (!notChecked.contains(parametr->name()))
                    notChecked.append(parametr->name());
                continue;
            }
            if (cell != expected) {
                out << label << ": " << parametr->name() << " holds " << textValue(parametr, cell) << ", the file has "
                    << textValue(parametr, expected) << '\n';
                ++differences;
            }
        }
    }
    if (!notChecked.isEmpty())
        out << "not checked: " << notChecked.join(QStringLiteral(", "))
            << " (secret, the table holds *** for them; read --each --show-secrets exports their values)\n";
    out.flush();
    return differences == 0 ? Fine : Findings;
}

void Companion::interrupt()
{
    interrupted = true;
    if (session)
        session->stop();
    if (busModems)
        busModems->stop();
    if (stationCommand)
        stationCommand->interrupt();
}

int Companion::station(const QString &path)
{
    StationSetup setup;
    setup.descriptionPath = descriptionPath;
    setup.filePath = path;
    setup.tablePath = tablePath;
    setup.next = next;
    setup.reuse = reuse;
    setup.journalAddress = journalAddress.isEmpty() ? SettingsStore::storedJournal() : journalAddress;
    setup.parallel = parallel;
    setup.source = QString::fromUtf8(JournalSource::Station);
    StationCommand command(out, err);
    const QScopedValueRollback<StationCommand *> current(stationCommand, &command);
    return command.run(setup);
}

void Companion::printDifferences(const QList<ValueChange> &changes)
{
    QString tab;
    QString group;
    bool first = true;
    for (const ValueChange &change : changes) {
        const ParametrRow &row = change.row;
        if (first || row.tab != tab) {
            out << tabCaption(row.tab) << '\n';
            tab = row.tab;
            first = true;
        }
        if (first || row.group != group) {
            if (!row.tab.isEmpty())
                out << "  " << (row.group.isEmpty() ? QStringLiteral("(group without name)") : row.group) << '\n';
            group = row.group;
        }
        first = false;
        out << "    " << row.parametr->name() << ": " << textValue(row.parametr, change.from) << " -> "
            << textValue(row.parametr, change.to) << '\n';
    }
    out.flush();
}

bool Companion::startModemSession(ModelCatalog &catalog)
{
    QString error;
    if (!catalog.read(descriptionPath, &error)) {
        fail(error);
        return false;
    }
    // The link follows the program's switch; in template mode it reads no modem.
    if (SettingsStore::instance()->isTemplateMode()) {
        fail(QStringLiteral("%1 sets template mode, in which the program reads no modem: switch to "
                            "modem setup in the program first").arg(SettingsStore::fileName()));
        return false;
    }
    return true;
}

Device *Companion::waitForModem(ModemSession &modems)
{
    Device *modem = modems.waitForModem(waitSeconds * 1000);
    if (!modem)
        noModem(modems, QString());
    return modem;
}

int Companion::noModem(ModemSession &modems, const QString &wanted)
{
    if (interrupted)
        return fail(QStringLiteral("interrupted"));
    if (modems.hasArrived())
        return fail(QStringLiteral("the modem could not be read: %1").arg(modems.errors().join(QStringLiteral("; "))));
    return fail(QStringLiteral("no %1 appeared within %2 s%3")
                        .arg(wanted.isEmpty() ? QStringLiteral("modem of a model of ") + descriptionPath : wanted)
                        .arg(waitSeconds)
                        .arg(modems.errors().isEmpty()
                                     ? QString()
                                     : QStringLiteral(" (") + modems.errors().join(QStringLiteral("; ")) + QLatin1Char(')')));
}

int Companion::readModem(const QString &path)
{
    ModelCatalog catalog;
    if (!startModemSession(catalog))
        return UsageOrIoError;
    ModemSession modems(catalog, journalAddress);
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    Device *modem = waitForModem(modems);
    if (!modem)
        return UsageOrIoError;
    if (!path.isEmpty()) {
        if (!saveParametrFile(path, modem))
            return fail(QStringLiteral("%1: %2").arg(path, parametrFileWriteErrorText()));
        out << path << ": " << modelLine(modem) << '\n';
        out.flush();
        return Fine;
    }
    if (json) {
        printJson(QJsonObject{{QStringLiteral("model"), modelJson(modem)},
                              {QStringLiteral("parametrs"), valuesJson(modem)}});
        return Fine;
    }
    out << "modem: " << modelLine(modem) << '\n';
    printValues(modem);
    return Fine;
}

bool Companion::addFleetRow(FleetTable &fleet, const ModelCatalog &catalog, ModemSession &modems, Device *modem)
{
    const QString place = modems.place();
    const QString who = modemLine(modem) + (place.isEmpty() ? QString() : QStringLiteral(" at ") + place);
    const QList<Parametr *> order = windowOrder(modem);
    const QStringList row = FleetTable::row(QDateTime::currentDateTime(), place, modem->id(), order, showSecrets);
    QString error;
    if (fleet.append(FleetTable::header(order), row, &error)) {
        out << who << ": added to " << fleet.path() << '\n';
        out.flush();
        return true;
    }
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

int Companion::readFleet(const QString &path)
{
    ModelCatalog catalog;
    if (!startModemSession(catalog))
        return UsageOrIoError;
    FleetTable fleet;
    QString error;
    if (!fleet.open(path, &error))
        return fail(error);
    // Refused before any modem is read: no modem of the description would fit such a file.
    if (!fleet.fileHeader().isEmpty() && fleetModel(catalog, fleet.fileHeader()).isEmpty())
        return fail(QStringLiteral("%1: its first row is not the header of a fleet table of any model of %2 "
                                   "(another table, or another description file); nothing was written, name a new "
                                   "file").arg(path, descriptionPath));
    ModemSession modems(catalog, journalAddress);
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    if (!each) {
        Device *modem = waitForModem(modems);
        if (!modem)
            return UsageOrIoError;
        return addFleetRow(fleet, catalog, modems, modem) ? Fine : Findings;
    }

    err << "fleet: adding a row to " << path << " for every modem plugged in; interrupt to stop\n";
    err.flush();
    int added = 0;
    int failed = 0;
    serveEachModem(modems, QStringLiteral("fleet"),
                   [&](Device *modem) { return addFleetRow(fleet, catalog, modems, modem); }, added, failed);
    err << "fleet: " << added << " added to " << path << ", " << failed << " failed or refused\n";
    err.flush();
    return failed == 0 ? Fine : Findings;
}

int Companion::diffModem(const QString &path)
{
    ModelCatalog fileCatalog;
    QString error;
    Device *fileModel = openParametrFile(fileCatalog, path, &error);
    if (!fileModel)
        return fail(error);
    ModelCatalog catalog;
    if (!startModemSession(catalog))
        return UsageOrIoError;
    ModemSession modems(catalog, journalAddress);
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    Device *modem = waitForModem(modems);
    if (!modem)
        return UsageOrIoError;
    if (modem->id() != fileModel->id()) {
        out << "refused: the modem is of model " << modem->id() << ", " << path << " is for model "
            << fileModel->id() << '\n';
        out.flush();
        return Findings;
    }

    // What the modem would hold afterwards: the file's values as the write cuts and encodes them.
    const QStringList after = valuesAfterWrite(fileModel);
    const QList<Parametr *> fileParametrs = fileModel->parametrs();
    for (int i = 0; i < fileParametrs.size(); ++i)
        fileParametrs.at(i)->setValue(after.at(i));
    const QList<ValueChange> changes = valueChanges(modem, fileModel);
    if (json)
        printJson(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("model"), modelJson(modem)},
                              {QStringLiteral("changes"), changesJson(changes)}});
    else
        printDifferences(changes);
    return changes.isEmpty() ? Fine : Findings;
}

QString Companion::workspacePath(const QString &path) const
{
    // Relative to the workspace only when the user started in it.
    return workDir.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString Companion::modemLine(Device *modem)
{
    QStringList readOnly;
    for (Parametr *parametr : modem->parametrs()) {
        if (parametr->isReadOnly())
            readOnly.append(parametr->name() + QLatin1Char('=') + textValue(parametr, parametr->value()));
    }
    return modem->id() + (readOnly.isEmpty() ? QString() : QLatin1Char(' ') + readOnly.join(QStringLiteral(", ")));
}

bool Companion::provision(ModemSession &modems, Device *modem, Device *fileModel)
{
    const QString who = modemLine(modem);
    if (modem->id() != fileModel->id()) {
        out << who << ": refused, the file is for model " << fileModel->id() << "; the modem is left untouched\n";
        out.flush();
        return false;
    }
    const QStringList expected = valuesAfterWrite(fileModel);
    const QList<Parametr *> fileParametrs = fileModel->parametrs();
    const QList<Parametr *> modemParametrs = modem->parametrs();
    for (int i = 0; i < modemParametrs.size() && i < fileParametrs.size(); ++i) {
        if (!modemParametrs.at(i)->isReadOnly())
            modemParametrs.at(i)->setValue(fileParametrs.at(i)->value());
    }

    const bool written = modems.write();
    const QString backup = modems.lastBackup().isEmpty()
            ? QString() : QStringLiteral(", backup ") + workspacePath(modems.lastBackup());
    if (!written) {
        const QStringList reasons = modems.failures().isEmpty() ? modems.errors() : modems.failures();
        out << who << ": write FAILED" << backup << ": " << reasons.join(QStringLiteral("; ")) << '\n';
        out.flush();
        return false;
    }
    if (!modems.read()) {
        out << who << ": written" << backup << ", read-back FAILED: " << modems.errors().join(QStringLiteral("; "))
            << '\n';
        out.flush();
        return false;
    }
    QStringList mismatches;
    for (int i = 0; i < modemParametrs.size() && i < expected.size(); ++i) {
        Parametr *parametr = modemParametrs.at(i);
        if (!parametr->isReadOnly() && parametr->value() != expected.at(i))
            mismatches.append(QStringLiteral("%1 holds %2, expected %3")
                                      .arg(parametr->name(), textValue(parametr, parametr->value()),
                                           textValue(parametr, expected.at(i))));
    }
    if (!mismatches.isEmpty()) {
        out << who << ": written" << backup << ", read-back DIFFERS: " << mismatches.join(QStringLiteral("; "))
            << '\n';
        out.flush();
        return false;
    }
    out << who << ": written and verified" << backup << '\n';
    out.flush();
    return true;
}

int Companion::writeModem(const QString &path)
{
    ModelCatalog fileCatalog;
    QString error;
    Device *fileModel = openParametrFile(fileCatalog, path, &error);
    if (!fileModel)
        return fail(error);
    // Refused before any modem is looked for: nothing of such a file reaches one.
    const QStringList invalid = fileModel->invalidFields();
    if (!invalid.isEmpty()) {
        for (const QString &field : invalid)
            out << field << '\n';
        out.flush();
        err << "setupdevice-tool: " << path << ": refused, " << invalid.size()
            << (invalid.size() == 1 ? " value breaks its rules" : " values break their rules")
            << "; nothing was written\n";
        err.flush();
        return Findings;
    }
    ModelCatalog catalog;
    if (!startModemSession(catalog))
        return UsageOrIoError;
    ModemSession modems(catalog, journalAddress);
    const QScopedValueRollback<ModemSession *> current(session, &modems);

    if (!each) {
        Device *modem = waitForModem(modems);
        if (!modem)
            return UsageOrIoError;
        return provision(modems, modem, fileModel) ? Fine : Findings;
    }

    err << "station: writing " << path << " (model " << fileModel->id()
        << ") to every modem plugged in; interrupt to stop\n";
    err.flush();
    int done = 0;
    int failed = 0;
    serveEachModem(modems, QStringLiteral("station"),
                   [&](Device *modem) { return provision(modems, modem, fileModel); }, done, failed);
    err << "station: " << done << " written, " << failed << " failed or refused\n";
    err.flush();
    return failed == 0 ? Fine : Findings;
}

void Companion::serveEachModem(ModemSession &modems, const QString &who, const std::function<bool(Device *)> &serve,
                               int &done, int &failed)
{
    while (!interrupted) {
        Device *modem = modems.waitForModem(-1);
        if (interrupted)
            break;
        if (modem) {
            serve(modem) ? ++done : ++failed;
        } else if (modems.hasArrived()) {
            ++failed;
            out << "modem: read FAILED: " << modems.errors().join(QStringLiteral("; ")) << '\n';
            out.flush();
        }
        err << who << ": unplug the modem, then plug in the next\n";
        err.flush();
        if (!modems.waitUntilGone())
            break;
        err << who << ": waiting for the next modem\n";
        err.flush();
    }
}

bool Companion::confirmed(const QString &question)
{
    // Nothing is written yet: Ctrl+C at the question simply ends the tool.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    struct sigaction saved = {};
    sigaction(SIGINT, &plain, &saved);
    const auto restoreSignal = qScopeGuard([&saved] { sigaction(SIGINT, &saved, nullptr); });
    err << question;
    err.flush();
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

QByteArray Companion::openBackup(ModelCatalog &catalog, const QString &path, Device **model, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(path, parametrFileOpenErrorText());
        return QByteArray();
    }
    const ParametrFileData data = scanParametrFile(&file);
    file.close();
    *model = catalog.byId(data.id);
    const QString refusal = !data.isWellFormed() ? parametrFileFormatErrorText()
            : !*model                             ? parametrFileNoModelErrorText(data.id)
                                                  : parametrFileMismatch(data, *model);
    if (!refusal.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, refusal);
        return QByteArray();
    }
    const int size = qMin((*model)->eepromMemorySize(), ImageSize);
    const QByteArray image = eepromBackupImage(data.hex, size);
    if (size <= 0 || image.isEmpty())
        *error = QStringLiteral("%1: not an EEPROM backup: its records do not hold every byte of the %2-byte EEPROM "
                                "of model %3 (a parameter file of values is written with write)")
                         .arg(path).arg(size).arg((*model)->id());
    return error->isEmpty() ? image : QByteArray();
}

void Companion::printImageChanges(const ImageComparison &comparison)
{
    out << "what the restore changes (modem -> backup):\n";
    if (comparison.idFrom != comparison.idTo)
        out << "id: " << quoted(comparison.idFrom) << " -> " << quoted(comparison.idTo) << '\n';
    printDifferences(comparison.changes);
    if (comparison.otherBytes > 0)
        out << "other bytes that differ: " << comparison.otherBytes << '\n';
    out.flush();
}

QString Companion::modemLine(const ModelCatalog &catalog, const QByteArray &image) const
{
    const QString id = ModemImage::modelId(image);
    const Device *own = catalog.byId(id);
    if (!own)
        return quoted(id) + QStringLiteral(" (an id of no model)");
    QStringList readOnly;
    for (Parametr *parametr : own->parametrs()) {
        if (parametr->isReadOnly())
            readOnly.append(parametr->name() + QLatin1Char('=')
                            + textValue(parametr, parametrFromImage(image.constData(), own->baseOffset(), parametr)));
    }
    return id + (readOnly.isEmpty() ? QString() : QLatin1Char(' ') + readOnly.join(QStringLiteral(", ")));
}

QString Companion::notBackupsModem(const Device *model, const QByteArray &backup, const QByteArray &image) const
{
    const QString id = ModemImage::modelId(image);
    if (id != model->id())
        return QStringLiteral("id %1, the backup's %2").arg(quoted(id), quoted(model->id()));
    QStringList differences;
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            continue;
        const QString inModem = parametrFromImage(image.constData(), model->baseOffset(), parametr);
        const QString inBackup = parametrFromImage(backup.constData(), model->baseOffset(), parametr);
        if (inModem != inBackup)
            differences.append(QStringLiteral("%1 %2, the backup's %3")
                                       .arg(parametr->name(), textValue(parametr, inModem), textValue(parametr, inBackup)));
    }
    return differences.join(QStringLiteral("; "));
}

int Companion::restore(const QString &path)
{
    ModelCatalog catalog;
    if (!startModemSession(catalog))
        return UsageOrIoError;
    Device *model = nullptr;
    QString error;
    const QByteArray image = openBackup(catalog, path, &model, &error);
    if (image.isEmpty())
        return fail(error);
    const int size = qMin(model->eepromMemorySize(), ImageSize);

    // Every modem with the backup's USB ids is read: its id may be another model's, or damaged.
    const QString usbIds = model->ident(false).section(QLatin1Char(';'), 0, 0);
    BusModems bus(journalAddress);
    const QScopedValueRollback<BusModems *> current(busModems, &bus);
    if (!bus.survey(model->ident(false), model->chip(), waitSeconds * 1000)) {
        if (interrupted)
            return fail(QStringLiteral("interrupted"));
        return fail(bus.error().isEmpty()
                            ? QStringLiteral("no modem with the USB ids %1 (those of model %2) appeared within %3 s")
                                      .arg(usbIds, model->id()).arg(waitSeconds)
                            : bus.error());
    }
    const QList<BusModems::Modem> modems = bus.modems();
    QStringList mismatches;
    for (const BusModems::Modem &modem : modems)
        mismatches.append(modem.image.isEmpty() ? QStringLiteral("not read: ") + modem.readError
                                                : notBackupsModem(model, image, modem.image));
    // The modems listed by place, so that the technician can name one with --place.
    const auto refuse = [&](const QString &why) {
        out << "backup: " << path << ", " << modelLine(model) << '\n'
            << "modems with the USB ids " << usbIds << ":\n";
        for (int i = 0; i < modems.size(); ++i) {
            out << "  " << modems.at(i).place << "  "
                << (modems.at(i).image.isEmpty() ? QStringLiteral("(not read)") : modemLine(catalog, modems.at(i).image))
                << (mismatches.at(i).isEmpty() ? QStringLiteral("  <- the backup's own modem")
                                               : QStringLiteral("  <- not it: ") + mismatches.at(i))
                << '\n';
        }
        out << "refused: " << why << ". Nothing was written.\n";
        out.flush();
        return Findings;
    };

    int chosen = -1;
    if (!place.isEmpty()) {
        for (int i = 0; i < modems.size(); ++i) {
            if (modems.at(i).where == placeWhere(place))
                chosen = i;
        }
        if (chosen < 0)
            return refuse(QStringLiteral("no modem with the USB ids %1 is plugged at %2").arg(usbIds, place));
        if (modems.at(chosen).image.isEmpty())
            return refuse(QStringLiteral("the modem at %1 could not be read").arg(modems.at(chosen).place));
        if (yes && !mismatches.at(chosen).isEmpty())
            return refuse(QStringLiteral("the modem at %1 is not the backup's own, and --yes restores only the "
                                         "backup's own modem; without --yes it is written once confirmed")
                                  .arg(modems.at(chosen).place));
    } else {
        QList<int> own;
        for (int i = 0; i < modems.size(); ++i) {
            if (mismatches.at(i).isEmpty())
                own.append(i);
        }
        if (own.isEmpty())
            return refuse(QStringLiteral("no plugged modem is the backup's own (its model id and read-only values); "
                                         "name the modem to restore with --place"));
        if (own.size() > 1)
            return refuse(QStringLiteral("%1 plugged modems have the backup's model id and read-only values; name "
                                         "the one to restore with --place").arg(own.size()));
        chosen = own.first();
    }
    const BusModems::Modem &target = modems.at(chosen);
    const QString mismatch = mismatches.at(chosen);

    out << "modem: " << modemLine(catalog, target.image) << " at " << target.place << '\n'
        << "backup: " << path << ", " << modelLine(model) << '\n';
    if (!mismatch.isEmpty())
        out << "NOT the backup's own modem: " << mismatch << '\n';
    const ImageComparison comparison = compareImages(model, target.image, image, size);
    if (comparison.bytes == 0) {
        out << "the modem already holds every byte of the backup; nothing was written\n";
        out.flush();
        return Fine;
    }
    printImageChanges(comparison);

    if (!yes) {
        if (!isatty(STDIN_FILENO)) {
            out << "refused: standard input is not a terminal to ask on; give --yes to restore without asking. "
                   "Nothing was written.\n";
            out.flush();
            return Findings;
        }
        if (!confirmed(mismatch.isEmpty() ? QStringLiteral("Restore this backup into the modem? [y/N] ")
                                          : QStringLiteral("Restore this backup into the modem at %1, which is NOT "
                                                           "the backup's own? [y/N] ").arg(target.place))) {
            out << "not restored: not confirmed. Nothing was written.\n";
            out.flush();
            return Findings;
        }
    }

    const bool written = bus.writeImage(target, catalog.byId(ModemImage::modelId(target.image)), model, image, size);
    const QString kept = bus.lastBackup().isEmpty()
            ? QString() : QStringLiteral("; the modem as it was: ") + workspacePath(bus.lastBackup());
    if (!written) {
        out << "restore FAILED: " << bus.error()
            << (bus.writeStarted() ? QString() : QStringLiteral(". Nothing was written")) << kept << '\n';
        out.flush();
        return Findings;
    }
    const QByteArray after = bus.read(target, model->chip());
    if (after.isEmpty()) {
        out << "restored, read-back FAILED: " << bus.error() << kept << '\n';
        out.flush();
        return Findings;
    }
    const ImageComparison check = compareImages(model, after, image, size);
    if (check.bytes != 0) {
        out << "restored, read-back DIFFERS in " << check.bytes << " of " << size << " bytes" << kept << '\n';
        out.flush();
        return Findings;
    }
    out << "restored and verified: all " << size << " bytes of the EEPROM as in " << path << kept << '\n';
    out.flush();
    return Fine;
}
