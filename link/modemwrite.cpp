/*
 * Takes one modem through a fixed order of steps: backup, journal entry, hold back, flashing, read
 * back and comparison. result.stage follows the progress, so an early end can be read from it. A
 * failed backup or journal entry returns at once; every later outcome runs on to the common end,
 * where the entry is finished.
 */
#include "modemwrite.h"

#include <QDir>

#include "flashertool.h"
#include "files/eeprombackup.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"

ModemWrite::ModemWrite(FlasherTool &tool, Journal *journal, const QString &journalError)
    : tool(tool), journal(journal), journalError(journalError)
{
}

void ModemWrite::setRecords(int size, int page)
{
    recordSize = size;
    recordPage = page;
}

void ModemWrite::tell(Stage stage) const
{
    if (stageHook)
        stageHook(stage);
}

QString ModemWrite::journalResult(const Result &result)
{
    switch (result.stage) {
    case Written:
        return QString::fromUtf8(JournalResult::Written);
    case HeldBack:
        return QString::fromUtf8(JournalResult::Refused);
    // A write that was not read back counts as failed even though the tool confirmed it, because
    // the modem's content is not proven.
    case BackingUp:
    case Journaling:
    case Writing:
    case ReadingBack:
    case Comparing:
        break;
    }
    return QString::fromUtf8(JournalResult::Failed);
}

ModemWrite::Result ModemWrite::write(const Device *model, quint16 where, const QByteArray &before,
                                     const QByteArray &image, JournalEntry entry)
{
    Result result;
    // Fixed before the backup is made, because the backup and the journal entry share this time.
    if (!entry.time.isValid())
        entry.time = QDateTime::currentDateTime();
    if (entry.host.isEmpty())
        entry.host = Journal::hostName();
    if (entry.user.isEmpty())
        entry.user = Journal::userName();

    // No modem is written without a copy of what it held.
    tell(BackingUp);
    result.backup = writeEepromBackup(backupModel ? backupModel : model, before.constData(), entry.time,
                                      &result.reason);
    if (result.backup.isEmpty()) {
        result.cause = QString::fromUtf8("резервная копия не сохранена: %1").arg(result.reason);
        return result;
    }

    // No modem is written that the journal does not know of.
    result.stage = Journaling;
    entry.changes = ModemImage::changes(model, before, image).join(QLatin1Char('\n'));
    entry.backup = QDir(result.backup).absolutePath();
    entry.result = QString::fromUtf8(JournalResult::Started);
    // Set beforehand for a null journal, where no add() runs to give a reason.
    result.reason = journalError;
    result.entry = journal ? journal->add(entry, &result.reason) : -1;
    if (result.entry < 0) {
        result.cause = QString::fromUtf8("журнал записей не записан: %1").arg(result.reason);
        return result;
    }
    // The entry is in, so a journalError left here must not stand as the reason of a later
    // outcome.
    result.reason.clear();

    // From here on nothing may return early: the entry exists and has to reach the finishing step
    // below.
    const QString held = holdBack ? holdBack() : QString();
    if (!held.isEmpty()) {
        result.stage = HeldBack;
        result.cause = held;
    } else {
        result.stage = Writing;
        tell(Writing);
        // Only a negative recordSize means the model's own size; 0 is a real choice and sends just
        // the end record.
        const int size = recordSize >= 0 ? recordSize : qMin(model->eepromMemorySize(), ImageSize);
        const int page = recordPage >= 0 ? recordPage : model->eepromPageSize();
        if (!tool.writeEeprom(model->chip(), where, FlasherTool::imageRecords(image.constData(), size, page))) {
            result.reason = tool.cause();
            result.cause = result.reason;
        } else {
            // The tool's own verify is not trusted alone: what the modem holds now is read and compared.
            result.stage = ReadingBack;
            tell(ReadingBack);
            const QString back = tool.readEeprom(model->chip(), where);
            if (back.isEmpty()) {
                result.reason = tool.cause();
                result.cause = QString::fromUtf8("записан, но не прочитан для проверки: %1").arg(result.reason);
            } else {
                // May start uninitialized because hexToImage() first fills the given length with
                // 0xFF. An address missing from the read back therefore compares as 0xFF.
                QByteArray after(ImageSize, Qt::Uninitialized);
                hexToImage(back, after.data(), ImageSize);
                // Bytes past size were not sent, so a difference there is no failure: size 1024
                // with a 2048-byte image compares 1024 bytes.
                const int compared = qMin(size, qMin(image.size(), ImageSize));
                int at = 0;
                while (at < compared && after.at(at) == image.at(at))
                    ++at;
                // Here at is the first differing address, or equals compared when all bytes match;
                // a difference at 26 is shown as 0x01a.
                if (at < compared) {
                    result.stage = Comparing;
                    result.mismatchAt = at;
                    result.cause = QString::fromUtf8("проверка не прошла: в модеме не то, что записано (адрес 0x%1)")
                                           .arg(at, 3, 16, QLatin1Char('0'));
                } else {
                    result.stage = Written;
                }
            }
        }
    }

    QString why;
    // journal is not null here, since a null one left the entry at -1 and returned above. A
    // failure to finish sets only finishError and keeps the stage, so a modem can be Written while
    // the journal lacks its result.
    const bool finished = finisher ? finisher(result, &why)
                                   : journal->finish(result.entry, journalResult(result), result.cause, &why);
    if (!finished)
        result.finishError = why.isEmpty() ? QString::fromUtf8("журнал не ответил") : why;
    return result;
}
