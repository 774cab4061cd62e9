/*
 * Puts a backup image back into a modem, byte for byte, after making sure which modem is meant.
 * runWithModems opens the backup, surveys the bus for modems with its USB ids, and notes for each
 * why it is not the backup's own. One target is then chosen, by --place or as the single match,
 * its differences are shown, and confirmed() asks unless --yes is given. Only then does BusModems
 * write. Refusals, a missing confirmation and failed writes return Findings; a backup that cannot
 * be opened or a survey without result goes through fail().
 */
#include "restorecommand.h"

#include <csignal>

#include <unistd.h>

#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTextStream>

#include "cli/backupimage.h"
#include "cli/busmodems.h"
#include "cli/imagecomparison.h"
#include "cli/options.h"
#include "cli/parametrrows.h"
#include "cli/valueprinter.h"
#include "files/modelcatalog.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"

RestoreCommand::RestoreCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : ModemCommand(out, err, parent)
{
    m_name = QStringLiteral("restore");
    m_summary = QStringLiteral("put a backup back into its own modem, whole");
    m_forms = {{QStringLiteral("BACKUP.sdp [--place usb:BBB:DDD] [--yes]"),
                QStringLiteral("put a backup from backup/ back into its own modem, whole: id,\n"
                               "read-only fields and every other byte. Its own modem is the one\n"
                               "plugged with the backup's USB ids, model id and read-only values;\n"
                               "when none or several are, the modems are listed and nothing is\n"
                               "written. Shows what changes and asks first, keeps a backup of the\n"
                               "modem as it is, reads back and compares")}};
    m_options = QStringList{QLatin1String(Option::Yes), QLatin1String(Option::Place), QLatin1String(Option::Journal),
                 QLatin1String(Option::ShowSecrets)};
    // runWithModems takes arguments.at(0) without a check of its own and relies on these two
    // limits.
    m_minArguments = 1;
    m_maxArguments = 1;
}

int RestoreCommand::runWithModems(const CommandLine &line, ModelCatalog &catalog)
{
    const QString path = line.arguments.at(0);
    const QString place = line.value(Option::Place);
    const bool yes = line.has(Option::Yes);
    ValuePrinter print(out, line.has(Option::ShowSecrets));
    Device *model = nullptr;
    QString error;
    // An empty image is the sign of failure, with the reason in error; model is used only after
    // this check.
    const QByteArray image = openBackup(catalog, path, &model, &error);
    if (image.isEmpty())
        return fail(error);
    // The same size limits both the comparison and the write, so the bytes shown as changing and
    // the bytes written cover one range. The smaller of the two bounds wins.
    const int size = qMin(model->eepromMemorySize(), ImageSize);

    // Every modem with the backup's USB ids is read: its id may be another model's, or damaged.
    const QString usbIds = model->ident(false).section(QLatin1Char(';'), 0, 0);
    BusModems bus(line.value(Option::Journal));
    // Points the busModems member at the local object while this call runs. Being declared after
    // bus, it is undone before bus is destroyed.
    const QScopedValueRollback<BusModems *> current(busModems, &bus);
    // The wait is given in milliseconds: 30 seconds become 30000. A false result has three causes,
    // told apart below: an interrupt, an error of the bus, or no matching modem in time.
    if (!bus.survey(model->ident(false), model->chip(), line.waitSeconds * 1000)) {
        // Checked first, as an interrupted survey would otherwise be reported as a timeout or a
        // bus error.
        if (interrupted)
            return fail(QStringLiteral("interrupted"));
        return fail(bus.error().isEmpty()
                            ? QStringLiteral("no modem with the USB ids %1 (those of model %2) appeared within %3 s")
                                      .arg(usbIds, model->id()).arg(line.waitSeconds)
                            : bus.error());
    }
    const QList<BusModems::Modem> modems = bus.modems();
    // Runs parallel to modems, index for index, and an empty text means the backup's own modem. A
    // modem that could not be read gets a text too, so it cannot pass for the backup's own.
    QStringList mismatches;
    for (const BusModems::Modem &modem : modems)
        mismatches.append(modem.image.isEmpty() ? QStringLiteral("not read: ") + modem.readError
                                                : notBackupsModem(model, image, modem.image, print));
    // The modems listed by place, so that the technician can name one with --place.
    const auto refuse = [&](const QString &why) {
        out << "backup: " << path << ", " << modelLine(model) << '\n'
            << "modems with the USB ids " << usbIds << ":\n";
        for (int i = 0; i < modems.size(); ++i) {
            out << "  " << modems.at(i).place << "  "
                << (modems.at(i).image.isEmpty() ? QStringLiteral("(not read)") : print.modemLine(catalog, modems.at(i).image))
                << (mismatches.at(i).isEmpty() ? QStringLiteral("  <- the backup's own modem")
                                               : QStringLiteral("  <- not it: ") + mismatches.at(i))
                << '\n';
        }
        out << "refused: " << why << ". Nothing was written.\n";
        out.flush();
        return Findings;
    };

    // Stays -1 until a modem is picked. Each branch below either sets it to a valid index or
    // returns, so modems.at(chosen) further down is within range.
    int chosen = -1;
    if (!place.isEmpty()) {
        for (int i = 0; i < modems.size(); ++i) {
            // The place goes through placeWhere and is compared with the modem's where, not with
            // the place text that is printed.
            if (modems.at(i).where == placeWhere(place))
                chosen = i;
        }
        if (chosen < 0)
            return refuse(QStringLiteral("no modem with the USB ids %1 is plugged at %2").arg(usbIds, place));
        // An unread modem has no image to compare with or to show changes from, so it is refused
        // even when named by place.
        if (modems.at(chosen).image.isEmpty())
            return refuse(QStringLiteral("the modem at %1 could not be read").arg(modems.at(chosen).place));
        // A modem that is not the backup's own may still be written, but only through the
        // question, whose wording then says so. With --yes nobody would see that warning.
        if (yes && !mismatches.at(chosen).isEmpty())
            return refuse(QStringLiteral("the modem at %1 is not the backup's own, and --yes restores only the "
                                         "backup's own modem; without --yes it is written once confirmed")
                                  .arg(modems.at(chosen).place));
    } else {
        // Without --place the choice must be unambiguous: no match and two matches are both
        // refused, and only a single one is taken.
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

    out << "modem: " << print.modemLine(catalog, target.image) << " at " << target.place << '\n'
        << "backup: " << path << ", " << modelLine(model) << '\n';
    if (!mismatch.isEmpty())
        out << "NOT the backup's own modem: " << mismatch << '\n';
    // Compared from the modem to the backup, the direction in which printImageChanges shows the
    // values.
    const ImageComparison comparison = compareImages(model, target.image, image, size);
    // Equal images end here with Fine, before the question and the write, so repeating a finished
    // restore writes nothing.
    if (comparison.bytes == 0) {
        out << "the modem already holds every byte of the backup; nothing was written\n";
        out.flush();
        return Fine;
    }
    printImageChanges(comparison, print);

    if (!yes) {
        // With input from a pipe or a file, a stray line could count as the answer, so the
        // question is put to a terminal only.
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

    // The write reads the modem back and compares every byte itself.
    const bool written = bus.writeImage(target, catalog.byId(ModemImage::modelId(target.image)), model, image, size);
    // Empty when no backup was made. Otherwise it is added to the success line and to each failure
    // line, so the file holding the former content can be found.
    const QString kept = bus.lastBackup().isEmpty()
            ? QString() : QStringLiteral("; the modem as it was: ") + workspacePath(bus.lastBackup(), line);
    if (!written) {
        // The stage at which the write stopped tells what the modem holds. While reading back or
        // comparing, the bytes had already been sent, so the line says restored; at other stages
        // the restore itself failed.
        if (bus.writeStage() == ModemWrite::ReadingBack)
            out << "restored, read-back FAILED: " << bus.error() << kept << '\n';
        else if (bus.writeStage() == ModemWrite::Comparing)
            out << "restored, read-back DIFFERS: " << bus.error() << kept << '\n';
        else
            out << "restore FAILED: " << bus.error()
                << (bus.writeStarted() ? QString() : QStringLiteral(". Nothing was written")) << kept << '\n';
        out.flush();
        return Findings;
    }
    out << "restored and verified: all " << size << " bytes of the EEPROM as in " << path << kept << '\n';
    out.flush();
    return Fine;
}

// Agreement is y or yes after trimming and lowering the case, so " Yes " agrees. An empty line,
// end of input or any other word means no.
bool RestoreCommand::confirmed(const QString &question)
{
    // Nothing is written yet: Ctrl+C at the question simply ends the tool.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    struct sigaction saved = {};
    sigaction(SIGINT, &plain, &saved);
    // Puts the former SIGINT action back when the function returns, after the answer is read, so
    // the write that follows runs under the tool's own handler again.
    const auto restoreSignal = qScopeGuard([&saved] { sigaction(SIGINT, &saved, nullptr); });
    err << question;
    err.flush();
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

// Shows the changes in three parts: the id, the differing parameters, and a bare count for the
// other bytes. A part for the id or the other bytes appears only when there is something to tell.
void RestoreCommand::printImageChanges(const ImageComparison &comparison, ValuePrinter &print)
{
    out << "what the restore changes (modem -> backup):\n";
    // The ids are printed through quoted, which marks where each text begins and ends.
    if (comparison.idFrom != comparison.idTo)
        out << "id: " << ValuePrinter::quoted(comparison.idFrom) << " -> " << ValuePrinter::quoted(comparison.idTo)
            << '\n';
    print.printDifferences(comparison.changes);
    if (comparison.otherBytes > 0)
        out << "other bytes that differ: " << comparison.otherBytes << '\n';
    out.flush();
}
