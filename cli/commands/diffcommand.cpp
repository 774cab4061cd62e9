/*
 * Compares two parameter files, or a CSV values table with one parameter file, and reports the
 * differences on out. run() picks the case by the suffixes of the two names and passes both paths
 * and one ValuePrinter to diffFiles() or diffTable(). Both load parameter files through
 * openParametrFile(), return UsageOrIoError if that fails, and otherwise end in Fine or Findings.
 * The table case compares cells with valuesAfterWrite() and not with the file's raw values, so a
 * value that the write would cut is compared in its cut form.
 */
#include "diffcommand.h"

#include <QJsonObject>
#include <QTextStream>

#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/fleettable.h"
#include "files/modelcatalog.h"
#include "files/valuestable.h"
#include "model/device.h"
#include "model/parametr.h"

DiffCommand::DiffCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : Command(out, err, parent)
{
    m_name = QStringLiteral("diff");
    m_summary = QStringLiteral("compare two parameter files, or a values table with one");
    m_forms = {{QStringLiteral("A.sdp B.sdp"), QStringLiteral("the parameters whose values differ")},
               {QStringLiteral("TABLE.csv FILE.sdp"),
                QStringLiteral("every cell of a values table (a fleet table, say) that differs from\n"
                               "what a write of the file leaves in a modem, one line each, the row\n"
                               "named by its place, model and read-only values; either order.\n"
                               "A secret exported as *** is not checked")}};
    m_options = QStringList{QLatin1String(Option::Json), QLatin1String(Option::ShowSecrets)};
    m_minArguments = 2;
    m_maxArguments = 2;
}

int DiffCommand::run(const CommandLine &line)
{
    // at() needs both arguments to be there, so the caller must have checked takesArguments(),
    // which here accepts exactly two.
    const QString &a = line.arguments.at(0);
    const QString &b = line.arguments.at(1);
    ValuePrinter print(out, line.has(Option::ShowSecrets));
    const bool tableA = isTablePath(a);
    const bool tableB = isTablePath(b);
    if (!tableA && !tableB)
        return diffFiles(line, a, b, print);
    if (tableA && tableB)
        return fail(QStringLiteral("diff compares a table with a parameter file, not two tables\n") + line.usage);
    if (line.has(Option::Json))
        return fail(QStringLiteral("--json is not given for diff of a table\n") + line.usage);
    // diffTable() takes the table first, so the paths are swapped when the table was typed second.
    return tableA ? diffTable(line, a, b, print) : diffTable(line, b, a, print);
}

int DiffCommand::diffFiles(const CommandLine &line, const QString &pathA, const QString &pathB, ValuePrinter &print)
{
    // A catalog for each file keeps a and b apart as two devices, so that two files of the same
    // model can be compared value by value.
    ModelCatalog catalogA;
    ModelCatalog catalogB;
    QString error;
    Device *a = openParametrFile(catalogA, line.descriptionPath, pathA, &error);
    if (!a)
        return fail(error);
    Device *b = openParametrFile(catalogB, line.descriptionPath, pathB, &error);
    if (!b)
        return fail(error);
    const bool json = line.has(Option::Json);
    // Parameters of different models are not matched against each other: the two ids are the whole
    // result, and it counts as a finding.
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
                              {QStringLiteral("differences"), print.changesJson(changes)}});
    else
        print.printDifferences(changes);
    return changes.isEmpty() ? Fine : Findings;
}

int DiffCommand::diffTable(const CommandLine &line, const QString &tablePath, const QString &filePath,
                           ValuePrinter &print)
{
    ModelCatalog catalog;
    QString error;
    Device *fileModel = openParametrFile(catalog, line.descriptionPath, filePath, &error);
    if (!fileModel)
        return fail(error);
    ValuesTable table;
    if (!table.read(tablePath, &error))
        return fail(error);

    // What a modem holds after a write of the file: its values cut and encoded as the write does.
    const QList<Parametr *> parametrs = fileModel->parametrs();
    // The list runs parallel to parametrs: one index gives both the parameter and its expected
    // value.
    const QStringList after = valuesAfterWrite(fileModel);
    const QStringList header = table.header();
    int differences = 0;
    // The columns that tell the modem: its place, model and read-only values; and the parameter of each column.
    QList<int> identity;
    QList<int> compared;
    QList<int> columnParametr;
    // Each header column is sorted once, before the rows: it tells the modem, is compared, is the
    // time column and is passed over, or is unknown and is reported once as a difference.
    for (int column = 0; column < header.size(); ++column) {
        const QString &name = header.at(column);
        int index = -1;
        // The search stops at the first parameter of that name. A column that is no parameter
        // keeps -1, so that columnParametr still has an entry for every column and can be indexed
        // by it.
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
            out << "column " << ValuePrinter::quoted(name) << " names no parameter of model " << fileModel->id() << '\n';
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
                        + (parametr >= 0 ? print.textValue(parametrs.at(parametr), cells.at(column))
                                         : ValuePrinter::quoted(cells.at(column))));
        }
        // Rows are counted from 1 without the header, so index 0 is "row 1"; with no identity
        // columns the label is just that.
        const QString label = QStringLiteral("row %1").arg(index + 1)
                + (keys.isEmpty() ? QString() : QStringLiteral(" (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')'));
        if (table.cellCount(index) != header.size()) {
            out << label << ": " << table.cellCount(index) << " cells, the header has " << header.size() << '\n';
            ++differences;
            // With the wrong number of cells a value may stand under the wrong header, so the row
            // counts as one difference and its cells are not compared.
            continue;
        }
        if (modelColumn >= 0 && cells.at(modelColumn) != fileModel->id()) {
            out << label << ": a modem of model " << ValuePrinter::quoted(cells.at(modelColumn)) << ", " << filePath
                << " is for model " << fileModel->id() << '\n';
            ++differences;
            // The expected values were worked out for fileModel, so the cells of another model's
            // modem have nothing to be compared with. A table without a model column skips this
            // test, as modelColumn is then -1.
            continue;
        }
        for (const int column : qAsConst(compared)) {
            const Parametr *parametr = parametrs.at(columnParametr.at(column));
            const QString &cell = cells.at(column);
            const QString &expected = after.at(columnParametr.at(column));
            // Exported without --show-secrets, a secret's cell holds *** in place of the value.
            if (parametr->isSecret() && !cell.isEmpty() && parametr->shownValue(cell) == cell) {
                // The cell equals its own shown form, so it is taken as masked. The name is kept
                // once however many rows hold it, and differences is not raised, so a table that
                // differs nowhere else still ends in Fine. An empty cell of a secret does not come
                // here and is compared as usual.
                if (!notChecked.contains(parametr->name()))
                    notChecked.append(parametr->name());
                continue;
            }
            if (cell != expected) {
                out << label << ": " << parametr->name() << " holds " << print.textValue(parametr, cell)
                    << ", the file has " << print.textValue(parametr, expected) << '\n';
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
