#ifndef JOURNALSCHEMA_H
#define JOURNALSCHEMA_H

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

struct JournalEntry;

// One column of the journal table, declared once for its creation, its writing, its reading and its
// title in the companion's output.
struct JournalColumn
{
    const char *name;        // the SQL name
    const char *definition;  // the SQL type and default; empty for the key, which differs by database
    const char *title;       // the CSV header's word
    int version;             // the schema version that brought it
    QVariant (*value)(const JournalEntry &entry);                // as stored
    void (*read)(JournalEntry &entry, const QVariant &stored);   // back from the store
    QString (*text)(const JournalEntry &entry);                  // as the companion prints it
};

// The journal's tables and their versions, made and moved forward in one place.
namespace JournalSchema {

// 1: the journal table alone; 2: the table's batch, the batches and the claims on their rows; 3: the socket
// and process of an entry, renewed claims with their login and modem, conflicts and the rows of batches.
constexpr int Latest = 3;

// Every column of the journal table, the key first.
const QList<JournalColumn> &columns();
// The columns without the key, joined by ", ", in the order of columns().
QString columnList();
// The CSV header's words, the key's first.
QStringList titles();
// A time as it is stored: UTC at a fixed width, so that text order is time order whatever the hosts' zones.
QString storedTime(const QDateTime &time);

// Brings the database to Latest in one transaction that other programs migrating at once wait for;
// nothing is written when it is there already. False with the reason, also for a journal of a later version.
bool migrate(QSqlDatabase db, bool server, QString *reason);

} // namespace JournalSchema

#endif // JOURNALSCHEMA_H
