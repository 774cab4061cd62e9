/*
 * Shows what writing a parameter file would change on a plugged modem. refuseEarly() loads the
 * file into fileCatalog and fileModel, and runWithModems() depends on that having succeeded. It
 * then waits for a modem, checks that the models agree, and compares the modem's values with those
 * the file would leave in it.
 */
#include "diffmodemcommand.h"

#include <QJsonObject>
#include <QScopedValueRollback>
#include <QTextStream>

#include "cli/modemsession.h"
#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/modelcatalog.h"
#include "model/device.h"
#include "model/parametr.h"

DiffModemCommand::DiffModemCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : ModemCommand(out, err, parent)
{
    m_name = QStringLiteral("diff-modem");
    m_summary = QStringLiteral("what a write of a parameter file would change on the plugged modem");
    m_forms = {{QStringLiteral("FILE.sdp"), QStringLiteral("what a write of FILE.sdp would change on the plugged modem")}};
    m_options = QStringList{QLatin1String(Option::Json), QLatin1String(Option::ShowSecrets)};
    m_minArguments = 1;
    m_maxArguments = 1;
}

DiffModemCommand::~DiffModemCommand() = default;

int DiffModemCommand::refuseEarly(const CommandLine &line)
{
    // This deletes the catalog of an earlier run, so fileModel must be set anew from the new one
    // before it is used.
    fileCatalog.reset(new ModelCatalog);
    QString error;
    fileModel = openParametrFile(*fileCatalog, line.descriptionPath, line.arguments.at(0), &error);
    return fileModel ? Fine : fail(error);
}

int DiffModemCommand::runWithModems(const CommandLine &line, ModelCatalog &catalog)
{
    const QString path = line.arguments.at(0);
    ModemSession modems(catalog);
    // Declared after modems, so on every return session gets its old value back before modems is
    // destroyed and is not left pointing at it.
    const QScopedValueRollback<ModemSession *> current(session, &modems);
    Device *modem = waitForModem(modems, line);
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
    // The values after a write are worked out before any is set here, and they follow the order of
    // parametrs(), so index i means the same parameter in both lists.
    const QList<Parametr *> fileParametrs = fileModel->parametrs();
    for (int i = 0; i < fileParametrs.size(); ++i)
        fileParametrs.at(i)->setValue(after.at(i));
    const QList<ValueChange> changes = valueChanges(modem, fileModel);
    ValuePrinter print(out, line.has(Option::ShowSecrets));
    if (line.has(Option::Json))
        printJson(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("model"), modelJson(modem)},
                              {QStringLiteral("changes"), print.changesJson(changes)}});
    else
        print.printDifferences(changes);
    return changes.isEmpty() ? Fine : Findings;
}
