/*
 * Searches a journal for the entries a filter asks for and prepares field values and times for
 * display. find has the journal narrow the entries by start day and model, then walks the answer
 * backwards through matches until the limit is reached. matches repeats those two tests itself, so
 * it also holds for entries obtained another way.
 */
#include "journalquery.h"

#include <QSet>

#include <algorithm>

namespace {

QStringList distinct(const QList<JournalEntry> &entries, QString JournalEntry::*field)
{
    QSet<QString> seen;
    for (const JournalEntry &entry : entries) {
        if (!(entry.*field).isEmpty())
            seen.insert(entry.*field);
    }
    // A QSet has no order of its own. The sort goes by character code, so capitals come before
    // small letters.
    QStringList list = seen.values();
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

QList<JournalEntry> JournalQuery::find(Journal *journal, const JournalFilter &filter, bool *more, QString *error)
{
    *more = false;
    // Only the first day goes to the journal; the last one is left to matches.
    const QDateTime since = filter.from.isValid() ? filter.from.startOfDay() : QDateTime();
    QString reason;
    const QList<JournalEntry> all = journal->entries(since, filter.model, &reason);
    // An empty list may simply mean no entries, so failure is told by the reason. *error is
    // written only then.
    if (!reason.isEmpty()) {
        *error = reason;
        return {};
    }
    QList<JournalEntry> found;
    // Oldest first from the journal: walked from its end.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (!matches(*it, filter))
            continue;
        // Tested after a match, so *more means that a further matching entry exists: with a limit
        // of 500 and exactly 500 matches it stays false. A limit of 0 or less takes them all.
        if (filter.limit > 0 && found.size() == filter.limit) {
            *more = true;
            break;
        }
        found.append(*it);
    }
    return found;
}

bool JournalQuery::matches(const JournalEntry &entry, const JournalFilter &filter)
{
    // Both days are included.
    if (filter.from.isValid() && entry.time.date() < filter.from)
        return false;
    if (filter.to.isValid() && entry.time.date() > filter.to)
        return false;
    if (!filter.model.isEmpty() && entry.model != filter.model)
        return false;
    if (!filter.host.isEmpty() && entry.host != filter.host)
        return false;
    if (!filter.result.isEmpty() && entry.result != filter.result)
        return false;
    const QString text = filter.text.trimmed();
    if (text.isEmpty() || entry.key.contains(text, Qt::CaseInsensitive))
        return true;
    // Without a table the modem is known by its read-only values, "name=value; ...": the values are searched,
    // not their names.
    const QStringList values = entry.modem.split(QStringLiteral("; "), Qt::SkipEmptyParts);
    // Everything after the first = is searched: in serial=SN-77 the text sn-7 is found, the text
    // serial is not.
    return std::any_of(values.cbegin(), values.cend(), [&text](const QString &pair) {
        return pair.section(QLatin1Char('='), 1).contains(text, Qt::CaseInsensitive);
    });
}

QStringList JournalQuery::models(const QList<JournalEntry> &entries)
{
    return distinct(entries, &JournalEntry::model);
}

QStringList JournalQuery::hosts(const QList<JournalEntry> &entries)
{
    return distinct(entries, &JournalEntry::host);
}

QString JournalQuery::localTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // The sign is taken from the offset and the digits from its absolute value, so that hours and
    // minutes do not both turn negative: -12600 seconds are 210 minutes, shown as -03:30.
    const int offset = local.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
           + QStringLiteral("%1%2:%3")
                     .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
