/*
 * Turns command-line arguments into one of three reports: problems in a description file, the
 * values of one parameter file, or the differences between two. The run method parses the options
 * into descriptionPath and json before it dispatches, and the command methods then read those two
 * members. Parameter files are loaded through a catalog built from the description, and their
 * values are walked as flat rows carrying a tab and a group. Results go to one stream and failures
 * to the other, and the value each command returns is the process exit code.
 */
#include "companion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "descriptionchecker.h"
#include "modelcatalog.h"
#include "parametrrows.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// Relative, so it resolves against the working directory and not the location of the executable.
// The usage text repeats this path and has to be changed with it.
const char DefaultDescription[] = "./config/setupdevice.xml";

// Wraps the text in a one-element array and cuts off the brackets. For a"b the array is ["a\"b"],
// 8 bytes, and mid(1, 6) leaves "a\"b" with its quotes and escape. An empty value comes out as a
// visible "".
QString quoted(const QString &text)
{
    // A JSON string shows empty values and odd characters unambiguously.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString tabCaption(const QString &tab)
{
    return tab.isEmpty() ? QStringLiteral("(no tab)") : tab;
}

} // namespace

// Both streams are kept by reference, so they must outlive this object.
Companion::Companion(QTextStream &out, QTextStream &err, QObject *parent)
    : QObject(parent)
    , out(out)
    , err(err)
    , descriptionPath(QLatin1String(DefaultDescription))
{
}

QString Companion::usage()
{
    // The exit codes listed at the end mirror the ExitCode enum, so the two must change together.
    return QStringLiteral(
        "usage: setupdevice-tool [-d DESCRIPTION.xml] [--json] COMMAND [ARGUMENTS]\n"
        "\n"
        "Works on the files and modems of SetupDevice with the program's own reader, codec and\n"
        "flashing tool, from the working directory the program uses.\n"
        "\n"
        "commands:\n"
        "  check [DESCRIPTION.xml]   report what the program would silently accept or fail on,\n"
        "                            as FILE:LINE: error|warning: TEXT\n"
        "  show FILE.sdp             the file's model and every value as the program loads it\n"
        "  diff A.sdp B.sdp          the parameters whose values differ\n"
        "\n"
        "options:\n"
        "  -d FILE       description file (default ./config/setupdevice.xml)\n"
        "  --json        print show, diff and check as JSON\n"
        "  -v            also print the program's log lines on standard error\n"
        "  -h, --help    this text\n"
        "\n"
        "exit codes: 0 fine, 1 findings or differences, 2 usage or I/O error\n");
}

// Returns the exit code so that a caller can report and leave in one statement. The final newline
// is added here, so messages need none of their own.
int Companion::fail(const QString &text)
{
    err << "setupdevice-tool: " << text << '\n';
    err.flush();
    return UsageOrIoError;
}

void Companion::printJson(const QJsonObject &object)
{
    // toJson yields UTF-8 bytes; decoding them first lets the stream apply its own codec to the
    // text.
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    out.flush();
}

int Companion::run(const QStringList &arguments)
{
    // Options may stand before or after the command, because nothing is dispatched until the whole
    // list has been scanned.
    QStringList positional;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Ends the scan at once, so later arguments are not looked at, while a bad option earlier
        // in the list has already failed.
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            out << usage();
            out.flush();
            return Fine;
        } else if (argument == QLatin1String("-d")) {
            // Advancing i consumes the file name here, so the loop does not take it for a
            // positional argument. Whatever follows -d is used as it is, even if it begins with a
            // dash.
            if (++i >= arguments.size())
                return fail(QStringLiteral("-d needs a file name\n") + usage());
            descriptionPath = arguments.at(i);
        } else if (argument == QLatin1String("--json")) {
            json = true;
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
    // The argument counts are part of the conditions, so a known command with the wrong number of
    // arguments falls through to the failure at the end. With no path given, check uses the file
    // from -d or the default.
    if (command == QLatin1String("check") && positional.size() <= 1)
        return check(positional.value(0, descriptionPath));
    if (command == QLatin1String("show") && positional.size() == 1)
        return show(positional.at(0));
    if (command == QLatin1String("diff") && positional.size() == 2)
        return diff(positional.at(0), positional.at(1));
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
    // Warnings count as much as errors here: a single one makes the exit code 1.
    return findings.isEmpty() ? Fine : Findings;
}

// Prints a heading only where the tab or group differs from the row before. Rows (Main, Net),
// (Main, Net), (Main, Log), (Aux, Net) give Main, Net with two values, Log with one, then Aux and
// Net again.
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
            // Forces the group heading under a new tab, even when its group is unnamed and so
            // equals the cleared string.
            first = true;
        }
        if (first || row.group != group) {
            // Rows without a tab get no group line; their values follow the "(no tab)" caption
            // directly.
            if (!row.tab.isEmpty())
                out << "  " << (row.group.isEmpty() ? QStringLiteral("(group without name)") : row.group) << '\n';
            group = row.group;
        }
        first = false;
        out << "    " << row.parametr->name() << ": " << quoted(row.parametr->value());
        if (row.parametr->isReadOnly())
            out << " (read-only)";
        out << '\n';
    }
    out.flush();
}

int Companion::show(const QString &path)
{
    ModelCatalog catalog;
    QString error;
    if (!catalog.read(descriptionPath, &error))
        return fail(error);
    Device *device = catalog.loadParametrFile(path, &error);
    if (!device)
        return fail(error);
    if (json) {
        QJsonArray values;
        for (const ParametrRow &row : parametrRows(device))
            values.append(QJsonObject{{QStringLiteral("tab"), row.tab},
                                      {QStringLiteral("group"), row.group},
                                      {QStringLiteral("name"), row.parametr->name()},
                                      {QStringLiteral("value"), row.parametr->value()},
                                      {QStringLiteral("readonly"), row.parametr->isReadOnly()}});
        printJson(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("model"), modelJson(device)},
                              {QStringLiteral("parametrs"), values}});
        return Fine;
    }
    out << path << ": " << modelLine(device) << '\n';
    printValues(device);
    return Fine;
}

int Companion::diff(const QString &pathA, const QString &pathB)
{
    // One catalog for each file, so that the two devices compared below do not come from the same
    // set of models.
    ModelCatalog catalogA;
    ModelCatalog catalogB;
    QString error;
    // The second read is skipped when the first fails, so error describes the failure that stopped
    // the command.
    if (!catalogA.read(descriptionPath, &error) || !catalogB.read(descriptionPath, &error))
        return fail(error);
    Device *a = catalogA.loadParametrFile(pathA, &error);
    if (!a)
        return fail(error);
    Device *b = catalogB.loadParametrFile(pathB, &error);
    if (!b)
        return fail(error);
    // Rows are compared by position further down, which means something only within one model.
    // Differing ids therefore end the command with exit code 1 and no list of values.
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

    // Both models come from the same description, so their rows pair up one to one.
    const QList<ParametrRow> rowsA = parametrRows(a);
    const QList<ParametrRow> rowsB = parametrRows(b);
    QJsonArray differences;
    QString tab;
    QString group;
    bool first = true;
    // Checking both sizes keeps the index valid in rowsB as well.
    for (int i = 0; i < rowsA.size() && i < rowsB.size(); ++i) {
        const ParametrRow &row = rowsA.at(i);
        // Read-only values are not kept in parameter files.
        if (row.parametr->isReadOnly() || row.parametr->value() == rowsB.at(i).parametr->value())
            continue;
        const QString valueB = rowsB.at(i).parametr->value();
        // Collected in text mode too, since the exit code depends on whether this array is empty.
        differences.append(QJsonObject{{QStringLiteral("tab"), row.tab},
                                       {QStringLiteral("group"), row.group},
                                       {QStringLiteral("name"), row.parametr->name()},
                                       {QStringLiteral("a"), row.parametr->value()},
                                       {QStringLiteral("b"), valueB}});
        if (json)
            continue;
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
        // Reached only by rows that are printed, so tabs and groups without a difference get no
        // heading.
        first = false;
        out << "    " << row.parametr->name() << ": " << quoted(row.parametr->value()) << " -> "
            << quoted(valueB) << '\n';
    }
    if (json)
        printJson(QJsonObject{{QStringLiteral("a"), pathA}, {QStringLiteral("b"), pathB},
                              {QStringLiteral("model"), modelJson(a)},
                              {QStringLiteral("sameModel"), true},
                              {QStringLiteral("differences"), differences}});
    out.flush();
    return differences.isEmpty() ? Fine : Findings;
}
