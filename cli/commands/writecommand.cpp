/*
 * Writes the values of a parameter file into plugged modems and checks them by reading back.
 * refuseEarly loads the file and keeps it in fileCatalog and fileModel, which runWithModems and
 * provision then use, so it has to succeed first. runWithModems serves one modem, or one after
 * another with --each, and hands each to provision. There the modem's model is checked, the
 * writable values are copied over, written, read again and compared, and one result line is
 * printed.
 */
#include "writecommand.h"

#include <QScopedValueRollback>
#include <QTextStream>

#include "cli/modemsession.h"
#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/modelcatalog.h"
#include "model/device.h"
#include "model/parametr.h"

WriteCommand::WriteCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : ModemCommand(out, err, parent)
{
    m_name = QStringLiteral("write");
    m_summary = QStringLiteral("write a parameter file's values into the plugged modem");
    m_forms = {{QStringLiteral("FILE.sdp [--each]"),
                QStringLiteral("back the modem's EEPROM up under backup/, write the file's values,\n"
                               "read back and compare; with --each, a provisioning station: waits\n"
                               "for one modem after another, one line each, until interrupted.\n"
                               "A file with a value that breaks its rules is refused, one line\n"
                               "per such field, and nothing is written")}};
    m_options = QStringList{QLatin1String(Option::Each), QLatin1String(Option::Journal), QLatin1String(Option::ShowSecrets)};
    m_minArguments = 1;
    m_maxArguments = 1;
}

// Defined here, where modelcatalog.h is included, so that ModelCatalog is a complete type when
// fileCatalog deletes it.
WriteCommand::~WriteCommand() = default;

int WriteCommand::refuseEarly(const CommandLine &line)
{
    const QString path = line.arguments.at(0);
    // The file gets a catalog of its own, apart from the one of the modems. Filling or rereading a
    // modem's device therefore leaves the file's values as loaded, also for the next modem with
    // --each.
    fileCatalog.reset(new ModelCatalog);
    QString error;
    fileModel = openParametrFile(*fileCatalog, line.descriptionPath, path, &error);
    if (!fileModel)
        return fail(error);
    // Refused before any modem is looked for: nothing of such a file reaches one.
    const QStringList invalid = fileModel->invalidFields();
    if (invalid.isEmpty())
        return Fine;
    // The fields go to out, one per line, and the summary to err.
    for (const QString &field : invalid)
        out << field << '\n';
    out.flush();
    err << "setupdevice-tool: " << path << ": refused, " << invalid.size()
        << (invalid.size() == 1 ? " value breaks its rules" : " values break their rules") << "; nothing was written\n";
    err.flush();
    return Findings;
}

int WriteCommand::runWithModems(const CommandLine &line, ModelCatalog &catalog)
{
    const ValuePrinter print(out, line.has(Option::ShowSecrets));
    ModemSession modems(catalog, line.value(Option::Journal));
    // Resets session before modems is destroyed, as it is declared after it.
    const QScopedValueRollback<ModemSession *> current(session, &modems);

    if (!line.has(Option::Each)) {
        Device *modem = waitForModem(modems, line);
        if (!modem)
            return UsageOrIoError;
        return provision(modems, modem, line, print) ? Fine : Findings;
    }

    err << "station: writing " << line.arguments.at(0) << " (model " << fileModel->id()
        << ") to every modem plugged in; interrupt to stop\n";
    err.flush();
    int done = 0;
    int failed = 0;
    // The lambda returns true only for a verified write, so refused modems and failed read-backs
    // are both counted as failed.
    serveEachModem(modems, QStringLiteral("station"),
                   [&](Device *modem) { return provision(modems, modem, line, print); }, done, failed);
    err << "station: " << done << " written, " << failed << " failed or refused\n";
    err.flush();
    return failed == 0 ? Fine : Findings;
}

// Returns true only when the values were written, read back and found equal. Every way out prints
// one line starting with who.
bool WriteCommand::provision(ModemSession &modems, Device *modem, const CommandLine &line, const ValuePrinter &print)
{
    // Taken before any value is changed, so the result line describes the modem as it was found.
    const QString who = print.modemLine(modem);
    // The copy below pairs parameters by position alone, which makes sense only within one model.
    if (modem->id() != fileModel->id()) {
        out << who << ": refused, the file is for model " << fileModel->id() << "; the modem is left untouched\n";
        out.flush();
        return false;
    }
    // The comparison uses what valuesAfterWrite derives from the file instead of the file's raw
    // values.
    const QStringList expected = valuesAfterWrite(fileModel);
    const QList<Parametr *> fileParametrs = fileModel->parametrs();
    const QList<Parametr *> modemParametrs = modem->parametrs();
    // Read-only parameters are skipped and keep what was read from this modem. The double bound
    // keeps both at() calls within their lists.
    for (int i = 0; i < modemParametrs.size() && i < fileParametrs.size(); ++i) {
        if (!modemParametrs.at(i)->isReadOnly())
            modemParametrs.at(i)->setValue(fileParametrs.at(i)->value());
    }

    const bool written = modems.write();
    const QString backup = modems.lastBackup().isEmpty()
            ? QString() : QStringLiteral(", backup ") + workspacePath(modems.lastBackup(), line);
    if (!written) {
        // The failures are preferred as the reason; the session's errors stand in when there are
        // none.
        const QStringList reasons = modems.failures().isEmpty() ? modems.errors() : modems.failures();
        out << who << ": write FAILED" << backup << ": " << reasons.join(QStringLiteral("; ")) << '\n';
        out.flush();
        return false;
    }
    // Reads into the same device, so the pointers in modemParametrs now give what the modem
    // returned. Without this step the loop below would compare the values just set.
    if (!modems.read()) {
        out << who << ": written" << backup << ", read-back FAILED: " << modems.errors().join(QStringLiteral("; "))
            << '\n';
        out.flush();
        return false;
    }
    QStringList mismatches;
    for (int i = 0; i < modemParametrs.size() && i < expected.size(); ++i) {
        Parametr *parametr = modemParametrs.at(i);
        // Read-only parameters are left out here as well, since they were not copied from the file
        // and may rightly differ from it.
        if (!parametr->isReadOnly() && parametr->value() != expected.at(i))
            mismatches.append(QStringLiteral("%1 holds %2, expected %3")
                                      .arg(parametr->name(), print.textValue(parametr, parametr->value()),
                                           print.textValue(parametr, expected.at(i))));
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
