#include "journalschema.h"

#include <QDateTime>

#include "journal.h"
#include "journalsql.h"

namespace {

const char TimeFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";
const char TextType[] = "TEXT NOT NULL DEFAULT ''";
const char SqliteKey[] = "INTEGER PRIMARY KEY AUTOINCREMENT";
const char PostgresKey[] = "BIGSERIAL PRIMARY KEY";
// Programs migrating one PostgreSQL journal at once take turns on this lock.
const qint64 MigrationLock = 0x53446a6f75726e;

// A text column never holds NULL: a null QString would be bound as one.
QVariant stored(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

#define SD_TEXT_COLUMN(sqlName, title, member, version) \
    {sqlName, TextType, title, version, [](const JournalEntry &e) { return stored(e.member); }, \
     [](JournalEntry &e, const QVariant &v) { e.member = v.toString(); }, \
     [](const JournalEntry &e) { return e.member; }}

const QList<JournalColumn> Columns{
    {"id", "", "id", 1, [](const JournalEntry &e) { return QVariant(e.id); },
     [](JournalEntry &e, const QVariant &v) { e.id = v.toLongLong(); },
     [](const JournalEntry &e) { return QString::number(e.id); }},
    {"time", "TEXT NOT NULL", "time", 1, [](const JournalEntry &e) { return QVariant(JournalSchema::storedTime(e.time)); },
     [](JournalEntry &e, const QVariant &v) {
         e.time = QDateTime::fromString(v.toString(), Qt::ISODateWithMs).toLocalTime();
     },
     // The offset goes with the time, so that the text reads the same in any zone.
     [](const JournalEntry &e) { return e.time.toOffsetFromUtc(e.time.offsetFromUtc()).toString(Qt::ISODate); }},
    SD_TEXT_COLUMN("host", "host", host, 1),
    SD_TEXT_COLUMN("usr", "user", user, 1),
    SD_TEXT_COLUMN("source", "source", source, 1),
    SD_TEXT_COLUMN("place", "place", place, 1),
    SD_TEXT_COLUMN("model", "model", model, 1),
    SD_TEXT_COLUMN("modem", "modem", modem, 1),
    SD_TEXT_COLUMN("changes", "changes", changes, 1),
    SD_TEXT_COLUMN("backup", "backup", backup, 1),
    SD_TEXT_COLUMN("result", "result", result, 1),
    SD_TEXT_COLUMN("error", "error", error, 1),
    SD_TEXT_COLUMN("values_table", "table", table, 1),
    {"table_row", "INTEGER NOT NULL DEFAULT -1", "row", 1,
     [](const JournalEntry &e) { return QVariant(e.row < 1 ? -1 : e.row); },
     [](JournalEntry &e, const QVariant &v) { e.row = v.toInt(); },
     [](const JournalEntry &e) { return e.row > 0 ? QString::number(e.row) : QString(); }},
    SD_TEXT_COLUMN("table_key", "key", key, 1),
    SD_TEXT_COLUMN("batch", "batch", batch, 2),
    SD_TEXT_COLUMN("port", "port", port, 3),
    SD_TEXT_COLUMN("port_name", "port name", portName, 3),
    {"pid", "INTEGER NOT NULL DEFAULT 0", "pid", 3, [](const JournalEntry &e) { return QVariant(e.pid); },
     [](JournalEntry &e, const QVariant &v) { e.pid = v.toLongLong(); },
     [](const JournalEntry &e) { return e.pid > 0 ? QString::number(e.pid) : QString(); }},
};

#undef SD_TEXT_COLUMN

// The statements that bring a journal of version - 1 to version.
QStringList step(int version, bool server)
{
    QStringList statements;
    if (version == 1) {
        QStringList definitions;
        for (const JournalColumn &column : Columns) {
            if (column.version != 1)
                continue;
            const QLatin1String definition(*column.definition ? column.definition : server ? PostgresKey : SqliteKey);
            definitions << QLatin1String(column.name) + QLatin1Char(' ') + definition;
        }
        statements << QStringLiteral("CREATE TABLE IF NOT EXISTS journal (%1)").arg(definitions.join(QLatin1String(", ")))
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS journal_time ON journal (time)")
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS journal_table ON journal (values_table, result)");
        return statements;
    }
    for (const JournalColumn &column : Columns) {
        if (column.version == version)
            statements << QStringLiteral("ALTER TABLE journal ADD COLUMN %1 %2")
                                  .arg(QLatin1String(column.name), QLatin1String(column.definition));
    }
    if (version == 2) {
        statements
            << QStringLiteral("CREATE INDEX IF NOT EXISTS journal_batch ON journal (batch, table_row, result)")
            // A table of values is known by its content; the name it came under is kept beside it.
            << QStringLiteral("CREATE TABLE IF NOT EXISTS batches (batch TEXT PRIMARY KEY, "
                              "file_name TEXT NOT NULL DEFAULT '', row_count INTEGER NOT NULL DEFAULT 0, "
                              "added TEXT NOT NULL)")
            // A row being written: one station's alone while the claim stands.
            << QStringLiteral("CREATE TABLE IF NOT EXISTS claims (batch TEXT NOT NULL, table_row INTEGER NOT NULL, "
                              "table_key TEXT NOT NULL DEFAULT '', token TEXT NOT NULL, "
                              "host TEXT NOT NULL DEFAULT '', pid INTEGER NOT NULL DEFAULT 0, since TEXT NOT NULL, "
                              "PRIMARY KEY (batch, table_row))");
    }
    if (version == 3) {
        statements
            // Entries left started are looked for at every station's start.
            << QStringLiteral("CREATE INDEX IF NOT EXISTS journal_started ON journal (result, host)")
            << QStringLiteral("CREATE INDEX IF NOT EXISTS journal_batch_modem ON journal (batch, modem)")
            // A claim lives from its last renewal; who holds it is the server's to say.
            << QStringLiteral("ALTER TABLE claims ADD COLUMN renewed TEXT NOT NULL DEFAULT ''")
            << QStringLiteral("UPDATE claims SET renewed = since")
            << QStringLiteral("ALTER TABLE claims ADD COLUMN login TEXT NOT NULL DEFAULT %1")
                       .arg(server ? QLatin1String("current_user") : QLatin1String("''"))
            << QStringLiteral("ALTER TABLE claims ADD COLUMN modem TEXT NOT NULL DEFAULT ''")
            << QStringLiteral("ALTER TABLE claims ADD COLUMN port TEXT NOT NULL DEFAULT ''")
            // One row in two modems: the later entry, the earlier one, and both modems named.
            << QStringLiteral("CREATE TABLE IF NOT EXISTS conflicts (entry BIGINT PRIMARY KEY, other BIGINT NOT NULL, "
                              "batch TEXT NOT NULL, table_row INTEGER NOT NULL, note TEXT NOT NULL, noted TEXT NOT NULL)")
            << QStringLiteral("CREATE INDEX IF NOT EXISTS conflicts_other ON conflicts (other)")
            // Each row of a batch by its content, so that a table changed under its name can say which rows.
            << QStringLiteral("CREATE TABLE IF NOT EXISTS batch_rows (batch TEXT NOT NULL, table_row INTEGER NOT NULL, "
                              "digest TEXT NOT NULL, PRIMARY KEY (batch, table_row))");
    }
    return statements;
}

// The version the database is at; 0 before any (also for a journal of the first program, which kept none).
bool version(QSqlDatabase db, int *found, QString *reason)
{
    QList<QVariantList> rows;
    if (!JournalSql::run(db, QStringLiteral("SELECT MAX(version) FROM schema_version"), {}, reason, &rows))
        return false;
    *found = rows.isEmpty() ? 0 : rows.first().value(0).toInt();
    return true;
}

QString laterText(int found)
{
    return QStringLiteral("журнал версии %1 сделан более новой программой (эта знает версии до %2)")
            .arg(found).arg(JournalSchema::Latest);
}

} // namespace

namespace JournalSchema {

const QList<JournalColumn> &columns()
{
    return Columns;
}

QString columnList()
{
    QStringList names;
    for (int i = 1; i < Columns.size(); ++i)
        names << QLatin1String(Columns.at(i).name);
    return names.join(QLatin1String(", "));
}

QStringList titles()
{
    QStringList list;
    for (const JournalColumn &column : Columns)
        list << QLatin1String(column.title);
    return list;
}

QString storedTime(const QDateTime &time)
{
    return time.toUTC().toString(QLatin1String(TimeFormat)) + QLatin1Char('Z');
}

bool migrate(QSqlDatabase db, bool server, QString *reason)
{
    int found = 0;
    // Most opens find the schema there: nothing to lock, nothing a station's role may not do.
    if (version(db, &found, reason) && found >= Latest) {
        if (found == Latest)
            return true;
        *reason = laterText(found);
        return false;
    }
    if (!JournalSql::begin(db, server, reason))
        return false;
    const auto fail = [&db] {
        JournalSql::rollback(db);
        return false;
    };
    if (server && !JournalSql::run(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock), {}, reason))
        return fail();
    if (!JournalSql::run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), {},
                         reason)
            || !version(db, &found, reason))
        return fail();
    if (found > Latest) {
        *reason = laterText(found);
        return fail();
    }
    // Another program may have migrated while this one waited for the lock.
    if (found == Latest) {
        JournalSql::rollback(db);
        return true;
    }
    for (int next = found + 1; next <= Latest; ++next) {
        for (const QString &statement : step(next, server)) {
            if (!JournalSql::run(db, statement, {}, reason))
                return fail();
        }
    }
    if (!JournalSql::run(db, QStringLiteral("DELETE FROM schema_version"), {}, reason)
            || !JournalSql::run(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(Latest), {},
                                reason))
        return fail();
    return JournalSql::commit(db, reason);
}

} // namespace JournalSchema
