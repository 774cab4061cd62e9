#ifndef JOURNALCOMMAND_H
#define JOURNALCOMMAND_H

#include "cli/command.h"

class Journal;

// setupdevice-tool journal: the journal of writes, oldest first, as text or as CSV; or the table rows
// claimed by stations that died, given back. Everything after its name is its own; of several
// --journal options the last one counts, the settings' journal when none is given.
class JournalCommand : public Command
{
    Q_OBJECT
public:
    JournalCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    int run(const CommandLine &line) override;

private:
    // A refusal of the line, with the command's own usage below it.
    int usageError(const QString &text);
    int release(Journal &journal, const QString &rowOrKey, const QString &tablePath, const QString &batch);
};

#endif // JOURNALCOMMAND_H
