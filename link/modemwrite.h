#ifndef MODEMWRITE_H
#define MODEMWRITE_H

#include <functional>

#include <QByteArray>
#include <QString>

#include "files/journal.h"

class Device;
class FlasherTool;

// The one way a modem is written, whoever writes it: backup, journal entry («начата»), the write
// through the flashing tool, a read back compared byte for byte, and the entry's result.
// Claims and the choice of values stay with the caller. Usable from any thread with its own tool.
class ModemWrite
{
public:
    // How far a write got, in order; each value before Written names the step that stopped it.
    enum Stage {
        BackingUp,    // no backup could be kept: nothing written
        Journaling,   // the journal did not take the entry: nothing written
        HeldBack,     // the caller held it back after the entry: nothing written, the entry refused
        Writing,      // the flashing tool failed: the modem may hold part of the image
        ReadingBack,  // written, but not read back
        Comparing,    // read back, and the modem does not hold what was written
        Written       // written and read back whole
    };

    struct Result
    {
        Stage stage = BackingUp;
        QString cause;        // why it stopped, in the technician's words; empty when written
        QString reason;       // the bare reason of the failing part (system, journal or flashing tool)
        QString backup;       // the backup kept before the write; empty when none
        qint64 entry = -1;    // the journal entry; -1 when none was added
        int mismatchAt = -1;  // the first address that differs after a write; -1 when none
        QString finishError;  // why the journal did not take the result; empty when it did

        bool written() const { return stage == Written; }
        // Whether the flashing tool was run: the modem may have changed.
        bool touched() const { return stage >= Writing; }
    };

    // Finishes result.entry as result says (see journalResult()); false with why when the journal did not take it.
    using Finisher = std::function<bool(const Result &result, QString *why)>;

    // journal: open, or null with journalError saying why it could not be opened.
    ModemWrite(FlasherTool &tool, Journal *journal, const QString &journalError = QString());

    // Told as the backup, the write and the read back begin.
    void setStageHook(std::function<void(Stage)> hook) { stageHook = std::move(hook); }
    // Asked once the entry is added: a reason ends the write there, nothing written, the entry refused.
    void setHoldBack(std::function<QString()> hook) { holdBack = std::move(hook); }
    // How the entry is finished; by default Journal::finish with the result and its cause.
    void setFinisher(Finisher finisher) { this->finisher = std::move(finisher); }
    // The records sent: the first size bytes in pages of page bytes; by default the model's EEPROM and page.
    void setRecords(int size, int page);
    // The model the backup is kept as; by default the written one.
    void setBackupModel(const Device *model) { backupModel = model; }

    // Writes image, laid out as model's, to the modem at where that held before. entry carries what the caller
    // knows (source, place, model, modem, table...); time, host and user are filled in when empty, changes,
    // backup and result always.
    Result write(const Device *model, quint16 where, const QByteArray &before, const QByteArray &image,
                 JournalEntry entry);

    // The journal's result for how a write ended (JournalResult).
    static QString journalResult(const Result &result);

private:
    void tell(Stage stage) const;

    FlasherTool &tool;
    Journal *const journal;
    const QString journalError;
    std::function<void(Stage)> stageHook;
    std::function<QString()> holdBack;
    Finisher finisher;
    const Device *backupModel = nullptr;
    int recordSize = -1;
    int recordPage = -1;
};

#endif // MODEMWRITE_H
