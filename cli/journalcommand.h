#ifndef JOURNALCOMMAND_H
#define JOURNALCOMMAND_H

#include <QString>
#include <QStringList>

class QTextStream;

// setupdevice-tool journal: the journal of writes, oldest first, as text or as CSV.
// arguments are those after "journal"; of several --journal options the last one counts.
int runJournalCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);

// The command's lines for the companion's usage text.
QString journalCommandUsage();

#endif // JOURNALCOMMAND_H
