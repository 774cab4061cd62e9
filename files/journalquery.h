#ifndef JOURNALQUERY_H
#define JOURNALQUERY_H

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "files/journal.h"

// What the journal view asks for: every field optional (empty or invalid: any).
struct JournalFilter
{
    QString text;            // a key value, or any part of one: the table key or a read-only value (serial)
    QDate from;              // first day shown
    QDate to;                // last day shown
    QString model;
    QString host;
    QString result;          // JournalResult::...
    int limit = 500;         // newest first, at most this many
};

// Finds journal entries for a person looking for one modem: newest first and limited, so that a journal of
// years answers as quickly as one of a day.
class JournalQuery
{
public:
    // The entries that match, newest first; *more tells whether older ones were left out by the limit.
    // The days go to the journal's time index, the rest is matched here.
    static QList<JournalEntry> find(Journal *journal, const JournalFilter &filter, bool *more, QString *error);
    static bool matches(const JournalEntry &entry, const JournalFilter &filter);
    // The values of one field among entries, sorted, for the filters' lists.
    static QStringList models(const QList<JournalEntry> &entries);
    static QStringList hosts(const QList<JournalEntry> &entries);

    // A time as a person reads it beside others from other places: local, with its offset (+03:00).
    static QString localTime(const QDateTime &time);
};

#endif // JOURNALQUERY_H
