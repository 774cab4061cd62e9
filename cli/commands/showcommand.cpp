/*
 * Prints the model and values of a parameter file, as text or JSON, without a modem.
 * openParametrFile loads the file into a device of a local catalog, and ValuePrinter renders it.
 */
#include "showcommand.h"

#include <QJsonObject>
#include <QTextStream>

#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/modelcatalog.h"

ShowCommand::ShowCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : Command(out, err, parent)
{
    m_name = QStringLiteral("show");
    m_summary = QStringLiteral("print a parameter file's values");
    m_forms = {{QStringLiteral("FILE.sdp"), QStringLiteral("the file's model and every value as the program loads it")}};
    m_options = QStringList{QLatin1String(Option::Json), QLatin1String(Option::ShowSecrets)};
    // Exactly one file, which lets run() take arguments.at(0) unchecked.
    m_minArguments = 1;
    m_maxArguments = 1;
}

int ShowCommand::run(const CommandLine &line)
{
    const QString path = line.arguments.at(0);
    // Lives to the end of run(), since the device printed below is obtained through it.
    ModelCatalog catalog;
    QString error;
    // A null device means the file was not loaded; error then holds the text that fail() reports.
    Device *device = openParametrFile(catalog, line.descriptionPath, path, &error);
    if (!device)
        return fail(error);
    ValuePrinter print(out, line.has(Option::ShowSecrets));
    // Returns before the text output, so the JSON is not mixed with other lines.
    if (line.has(Option::Json)) {
        printJson(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("model"), modelJson(device)},
                              {QStringLiteral("parametrs"), print.valuesJson(device)}});
        return Fine;
    }
    out << path << ": " << modelLine(device) << '\n';
    print.printValues(device);
    return Fine;
}
