/*
 * Records modem writes in an SQLite or PostgreSQL database and shares out a table's rows among
 * stations. A row is taken by claim or claimNext, add stores the entry of its write, and
 * finishClaim stores the result and drops the claim in one transaction; until then renewClaims has
 * to keep the claim fresh. The statements run through attempt, on a connection that belongs to the
 * calling thread. releaseClaims and closeInterrupted settle the claims and entries of stations or
 * programs that stopped midway.
 */
#include "journal.h"

#include <pwd.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSet>
#include <QUuid>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include "clock.h"
#include "journalschema.h"
#include "journalsql.h"
#include "processcheck.h"

namespace {

const char SqliteDriver[] = "QSQLITE";
const char PostgresDriver[] = "QPSQL";
// Several stations may write one SQLite file; a writer waits this long for another, in ms.
const int BusyTimeoutMs = 10000;
// A claim its station stopped renewing, and whose entry is not started: nothing of it can reach a modem
// any more. Binds the oldest renewal that is not stale, then JournalResult::Started.
const char StaleClaim[] = "renewed < ? AND NOT EXISTS (SELECT 1 FROM journal WHERE journal.batch = claims.batch "
                          "AND journal.table_row = claims.table_row AND journal.result = ?)";
// claimOf reads these columns by position, so this order and the indexes there have to change
// together.
const char ClaimColumns[] = "batch, table_row, table_key, token, host, pid, since, modem, port";
// What names a modem in a conflict.
const char ModemColumns[] = "place, port, port_name, modem";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString notOpenText(const QString &name, const QString &reason)
{
    return QStringLiteral("журнал %1 не открыт: %2").arg(name, reason);
}

QString notReadText(const QString &name, const QString &reason)
{
    return QStringLiteral("журнал %1 не прочитан: %2").arg(name, reason);
}

// The serial number of the calling thread, never reused in the process as a thread's address may be.
int threadSerial()
{
    static QAtomicInt threads;
    // fetchAndAddRelaxed returns the count before the addition, so the first thread gets 1, the
    // next one 2. Being thread_local, the number is drawn once in each thread and then stays.
    thread_local const int serial = threads.fetchAndAddRelaxed(1) + 1;
    return serial;
}

} // namespace

Journal::Journal(const QString &address)
    : m_address(address)
    , target(JournalAddress::parse(address))
{
}

// The names include connections made by other threads, so no thread may still be inside a call on
// this journal when it is destroyed.
Journal::~Journal()
{
    QMutexLocker locker(&mutex);
    for (const QString &name : qAsConst(connections))
        QSqlDatabase::removeDatabase(name);
}

QString Journal::displayName() const
{
    return target.displayName();
}

// Returns the name of an open connection whose schema is ready, or an empty string with error set.
// The mutex is held to the end, so threads sharing this Journal register connections and migrate
// the schema one at a time.
QString Journal::connection(QString *error)
{
    // Qt allows a connection to be used only in the thread that created it, hence the thread's
    // number in the name. The object's address keeps two Journal objects on the same database
    // apart.
    const QString name = QStringLiteral("journal ") + displayName() + QLatin1Char(' ')
                         + QString::number(quintptr(this), 16) + QStringLiteral(" thread ")
                         + QString::number(threadSerial());
    QMutexLocker locker(&mutex);
    // The constructor has no way to report an address that did not parse, so the parser's message
    // comes out here, at the first use.
    if (!target.error.isEmpty()) {
        setError(error, notOpenText(displayName(), target.error));
        return QString();
    }
    const QString driver = QLatin1String(target.server ? PostgresDriver : SqliteDriver);
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        setError(error, notOpenText(displayName(), QStringLiteral("нет драйвера Qt SQL %1 (пакет %2)")
                                                       .arg(driver, target.server ? QLatin1String("libqt5sql5-psql")
                                                                           : QLatin1String("libqt5sql5-sqlite"))));
        return QString();
    }
    // The settings are given once, when the name is registered; a later open() on the same name
    // uses them again.
    if (!connections.contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        if (target.server) {
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setUserName(target.user);
            db.setDatabaseName(target.database);
        } else {
            db.setDatabaseName(target.fileName);
        }
        db.setConnectOptions(target.server ? target.options : QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        connections.append(name);
    }
    // With false Qt does not open the connection by itself; the explicit open() below lets its
    // error be reported.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open()) {
        setError(error, notOpenText(displayName(), db.lastError().text()));
        return QString();
    }
    // One successful migration serves the connections of all threads of this object. The flag is
    // set only after it, so a failed migration is tried again at the next call.
    if (schemaReady)
        return name;
    QString reason;
    // Write-ahead logging lets readers go on beside a writer; without it the file still works.
    if (!target.server)
        JournalSql::run(db, QStringLiteral("PRAGMA journal_mode=WAL"), {}, &reason);
    if (!JournalSchema::migrate(db, target.server, &reason)) {
        setError(error, notOpenText(displayName(), reason));
        return QString();
    }
    schemaReady = true;
    return name;
}

// Runs work, and runs it once more if the server connection turns out dead. Failures come back in
// two ways: without a connection error is set and reason stays empty, while a failure of work or
// of the reopening goes to reason and leaves error alone. Callers therefore add their own wording
// only when reason has text. As work can run twice, lambdas that collect rows clear them first.
bool Journal::attempt(const std::function<bool(QSqlDatabase, QString *)> &work, QString *error, QString *reason)
{
    reason->clear();
    const QString name = connection(error);
    if (name.isEmpty())
        return false;
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (work(db, reason))
        return true;
    // A server restarted since the last use: the connection is dead, though it still reads as open.
    QString ignored;
    // The probe tells a refused statement, which would be refused again, from a lost connection.
    // PostgreSQL also refuses SELECT 1 inside an aborted transaction, so the work functions roll
    // back after a failed statement before they return.
    if (!target.server || (db.isOpen() && JournalSql::run(db, QStringLiteral("SELECT 1"), {}, &ignored)))
        return false;
    db.close();
    if (!db.open()) {
        *reason = db.lastError().text();
        return false;
    }
    if (work(db, reason))
        return true;
    // An empty reason would look to the caller like a connection failure already described in
    // error, and nothing would be reported.
    if (reason->isEmpty())
        *reason = QStringLiteral("?");
    return false;
}

// Makes the calling thread's connection and the schema ready ahead of time. Other calls do the
// same on demand, so this serves to find a bad address or an unreachable database early.
bool Journal::open(QString *error)
{
    return !connection(error).isEmpty();
}

// Returns the new entry's id, which finish and finishClaim take later, or -1 on failure.
qint64 Journal::add(const JournalEntry &entry, QString *error)
{
    JournalEntry stored = entry;
    // closeInterrupted judges by pid and time together whether the writing program still runs, so
    // an entry is not stored without them.
    if (!stored.time.isValid())
        stored.time = QDateTime::currentDateTime();
    if (stored.pid <= 0)
        stored.pid = QCoreApplication::applicationPid();
    QStringList marks;
    QVariantList values;
    const QList<JournalColumn> &columns = JournalSchema::columns();
    // Column 0 is the id, which the database assigns. The values follow the order of columnList,
    // which leaves the id out: three columns after the id give "?, ?, ?" and three values.
    for (int i = 1; i < columns.size(); ++i) {
        marks << QStringLiteral("?");
        values << columns.at(i).value(stored);
    }
    const QString sql = QStringLiteral("INSERT INTO journal (%1) VALUES (%2)%3")
                            .arg(JournalSchema::columnList(), marks.join(QLatin1String(", ")),
                                 target.server ? QLatin1String(" RETURNING id") : QLatin1String(""));
    qint64 id = -1;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        QSqlQuery query(db);
        if (!query.prepare(sql)) {
            *why = query.lastError().text();
            return false;
        }
        for (const QVariant &value : qAsConst(values))
            query.addBindValue(value);
        if (!query.exec()) {
            *why = query.lastError().text();
            return false;
        }
        // PostgreSQL gives the id as the row of the RETURNING clause; SQLite gives it through
        // lastInsertId. An insert without a usable id counts as failed, since the entry could not
        // be finished later.
        const QVariant key = target.server ? (query.next() ? query.value(0) : QVariant()) : query.lastInsertId();
        if (!key.isValid()) {
            *why = QStringLiteral("база не вернула номер записи");
            return false;
        }
        id = key.toLongLong();
        return true;
    }, error, &reason);
    if (done)
        return id;
    if (!reason.isEmpty())
        setError(error, QStringLiteral("запись не добавлена в журнал %1: %2").arg(displayName(), reason));
    return -1;
}

// The default claim is not valid, which turns off both the search for a second modem and the
// deletion of a claim.
bool Journal::finish(qint64 id, const QString &result, const QString &errorText, QString *error)
{
    return finishClaim(id, result, errorText, JournalClaim(), error);
}

// Looks for another write of the row, stores the result, records a conflict and drops the claim,
// all in one transaction: a station that can claim the row afterwards also sees its result. On
// success conflict receives the note, or an empty text when there is none.
bool Journal::finishClaim(qint64 id, const QString &result, const QString &errorText, const JournalClaim &claim,
                          QString *error, QString *conflict)
{
    bool missing = false;
    QString stored;
    QString note;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        // Both are set again here because a second run by attempt must not start from the first
        // run's conflict.
        stored = result;
        note.clear();
        if (!JournalSql::begin(db, target.server, why))
            return false;
        const auto fail = [&db] {
            JournalSql::rollback(db);
            return false;
        };
        // The same row already written into another modem: both entries say so.
        QList<QVariantList> other;
        QList<QVariantList> own;
        // A claim with reuse lets one row go into several modems, so a second written entry is no
        // conflict there. Results other than Written need no comparison either.
        if (result == QString(JournalResult::Written) && claim.isValid() && !claim.reuse) {
            if (!JournalSql::run(db, QStringLiteral("SELECT id, %1 FROM journal WHERE batch = ? AND table_row = ? "
                                                    "AND result IN (?, ?) AND id <> ? ORDER BY id LIMIT 1")
                                         .arg(ModemColumns),
                                 {claim.batch, claim.row, QString(JournalResult::Written),
                                  QString(JournalResult::Conflict), id},
                                 why, &other)
                    || (!other.isEmpty()
                        && !JournalSql::run(db, QStringLiteral("SELECT id, %1 FROM journal WHERE id = ?").arg(ModemColumns),
                                            {id}, why, &own)))
                return fail();
            // Say entry 12 wrote row 5 and entry 17 now reports the same row as written: 17 is
            // stored as Conflict, and the conflicts table gets 17 as entry and 12 as other. Entry
            // 12 itself is not changed. If entry 17 does not exist, own is empty and the update
            // below finds that out.
            if (!other.isEmpty() && !own.isEmpty()) {
                stored = QString(JournalResult::Conflict);
                note = QStringLiteral("строка %1 таблицы записана в два модема: запись %2 (%3) и запись %4 (%5)")
                               .arg(QString::number(claim.row), other.first().value(0).toString(),
                                    modemText(other.first()), own.first().value(0).toString(), modemText(own.first()));
            }
        }
        int changed = 0;
        QList<QVariantList> rows;
        // Only a started entry takes a result (or one closed as interrupted, whose result came late): an entry
        // delivered twice keeps its first.
        const QString text = !note.isEmpty() ? note : errorText.isNull() ? QString(QLatin1String("")) : errorText;
        // The chain stops at the first statement that fails, and everything is rolled back. When
        // the update changes nothing, the SELECT tells an entry that already has its final result
        // from an id that does not exist.
        if (!JournalSql::run(db, QStringLiteral("UPDATE journal SET result = ?, error = ? WHERE id = ? AND result IN (?, ?)"),
                             {stored, text, id, QString(JournalResult::Started), QString(JournalResult::Interrupted)},
                             why, nullptr, &changed)
                || (changed == 0 && !JournalSql::run(db, QStringLiteral("SELECT result FROM journal WHERE id = ?"),
                                                     {id}, why, &rows))
                || (changed > 0 && !note.isEmpty()
                    && !JournalSql::run(db, QStringLiteral("INSERT INTO conflicts (entry, other, batch, table_row, note, "
                                                           "noted) VALUES (?, ?, ?, ?, ?, ?)"),
                                        {id, other.first().value(0), claim.batch, claim.row, note,
                                         JournalSchema::storedTime(Clock::currentDateTimeUtc())},
                                        why))
                || (claim.isValid()
                    && !JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? "
                                                           "AND token = ?"),
                                        {claim.batch, claim.row, claim.token}, why)))
            return fail();
        // The entry kept an earlier result and no conflict was inserted by this call, so none is
        // reported.
        if (changed == 0)
            note.clear();
        missing = changed == 0 && rows.isEmpty();
        // Returning true keeps attempt from testing the connection over a mere unknown id; the
        // error is set after it. The rollback also undoes the deletion of the claim, so the row
        // stays held. An entry that merely had its result already goes on to commit, which drops
        // the claim and makes a repeated call succeed.
        if (missing) {
            JournalSql::rollback(db);
            return true;
        }
        return JournalSql::commit(db, why);
    }, error, &reason);
    if (done && missing) {
        setError(error, QStringLiteral("в журнале %1 нет записи %2").arg(displayName(), QString::number(id)));
        return false;
    }
    if (!done && !reason.isEmpty())
        setError(error, QStringLiteral("запись %1 журнала %2 не обновлена: %3").arg(QString::number(id), displayName(), reason));
    if (done && conflict)
        *conflict = note;
    return done;
}

QString Journal::modemText(const QVariantList &row)
{
    // row: id, then ModemColumns.
    QStringList parts;
    // Index 0 is the id, which the note prints separately. Empty parts are dropped so no stray
    // commas remain: 17, empty, P, empty, M gives "P, M".
    for (int i = 1; i < row.size(); ++i) {
        const QString part = row.at(i).toString();
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1String(", "));
}

QList<JournalEntry> Journal::entriesOf(const QList<QVariantList> &rows)
{
    QList<JournalEntry> list;
    const QList<JournalColumn> &columns = JournalSchema::columns();
    for (const QVariantList &row : rows) {
        JournalEntry entry;
        for (int i = 0; i < columns.size() && i < row.size(); ++i)
            columns.at(i).read(entry, row.at(i));
        // selectEntries puts the conflict note right after the schema's columns, so its index is
        // their count.
        entry.conflict = row.value(columns.size()).toString();
        list.append(entry);
    }
    return list;
}

// An entry's own conflict comes first, then one that names it as the other. MIN is needed in the
// second case because several later entries can point to the same earlier one. The first needs
// none: finishClaim gives a conflicting entry no further result, so it records at most one
// conflict for it.
QString Journal::selectEntries()
{
    // A conflict is kept once, under its later entry; the earlier one is marked through it.
    return QStringLiteral("SELECT id, %1, COALESCE((SELECT note FROM conflicts WHERE conflicts.entry = journal.id), "
                          "(SELECT MIN(note) FROM conflicts WHERE conflicts.other = journal.id), '') FROM journal")
            .arg(JournalSchema::columnList());
}

QList<JournalEntry> Journal::entries(const QDateTime &since, const QString &model, QString *error)
{
    const QString sql = selectEntries() + QStringLiteral(" WHERE time >= ? AND (? = '' OR model = ?) ORDER BY time, id");
    // Any stored time sorts after the empty text.
    const QString from = since.isValid() ? JournalSchema::storedTime(since) : QString(QLatin1String(""));
    // A null QString would be bound as SQL NULL, which no comparison matches, and no entry would
    // be found.
    const QString modelText = model.isNull() ? QString(QLatin1String("")) : model;
    QList<QVariantList> rows;
    QString reason;
    if (!attempt([&](QSqlDatabase db, QString *why) {
            rows.clear();
            return JournalSql::run(db, sql, {from, modelText, modelText}, why, &rows);
        }, error, &reason)) {
        if (!reason.isEmpty())
            setError(error, notReadText(displayName(), reason));
        return {};
    }
    return entriesOf(rows);
}

// Searches by table row when row is above 0, otherwise by modem, and returns the match with the
// lowest id. A default entry comes back both when nothing matches and when the reading fails; only
// error tells the two apart.
JournalEntry Journal::writtenEntry(const QString &batch, int row, const QString &modem, QString *error)
{
    const QString sql = selectEntries()
            + QStringLiteral(" WHERE batch = ? AND %1 = ? AND result IN (?, ?) ORDER BY id LIMIT 1")
                      .arg(row > 0 ? QLatin1String("table_row") : QLatin1String("modem"));
    QList<QVariantList> rows;
    QString reason;
    if (!attempt([&](QSqlDatabase db, QString *why) {
            rows.clear();
            return JournalSql::run(db, sql,
                                   {batch, row > 0 ? QVariant(row) : QVariant(modem), QString(JournalResult::Written),
                                    QString(JournalResult::Conflict)},
                                   why, &rows);
        }, error, &reason)) {
        if (!reason.isEmpty())
            setError(error, notReadText(displayName(), reason));
        return JournalEntry();
    }
    const QList<JournalEntry> found = entriesOf(rows);
    return found.isEmpty() ? JournalEntry() : found.first();
}

// Conflict counts as written here, as the row did reach a modem in that case too. An empty list
// means either no values or a failure, which error tells.
QVariantList Journal::writtenValues(const QString &column, const QString &batch, QString *error)
{
    QVariantList values;
    QList<QVariantList> rows;
    QString reason;
    // column is one of ours, never the caller's text.
    const QString sql = QStringLiteral("SELECT DISTINCT %1 FROM journal WHERE batch = ? AND result IN (?, ?) "
                                       "AND %1 IS NOT NULL").arg(column);
    if (!attempt([&](QSqlDatabase db, QString *why) {
            rows.clear();
            return JournalSql::run(db, sql, {batch, QString(JournalResult::Written), QString(JournalResult::Conflict)},
                                   why, &rows);
        }, error, &reason)) {
        if (!reason.isEmpty())
            setError(error, notReadText(displayName(), reason));
        return values;
    }
    for (const QVariantList &row : qAsConst(rows))
        values.append(row.value(0));
    return values;
}

QSet<int> Journal::writtenRows(const QString &batch, QString *error)
{
    QSet<int> rows;
    for (const QVariant &row : writtenValues(QStringLiteral("table_row"), batch, error)) {
        // Rows are numbered from 1, as claimNext counts them, so 0 or less names no row of the
        // table.
        if (row.toInt() > 0)
            rows.insert(row.toInt());
    }
    return rows;
}

QSet<QString> Journal::writtenKeys(const QString &batch, QString *error)
{
    QSet<QString> keys;
    for (const QVariant &key : writtenValues(QStringLiteral("table_key"), batch, error)) {
        // An empty key identifies no row; kept in the set, it would match any row that has no key.
        if (!key.toString().isEmpty())
            keys.insert(key.toString());
    }
    return keys;
}

// Adding a known batch again succeeds and keeps its first file name, row count and time.
// lastWrittenBatch sorts by that time, so starting an old table again does not make it the newest.
bool Journal::addBatch(const QString &batch, const QString &fileName, int rowCount, QString *error)
{
    QString reason;
    if (attempt([&](QSqlDatabase db, QString *why) {
            return JournalSql::run(db, QStringLiteral("INSERT INTO batches (batch, file_name, row_count, added) "
                                                      "VALUES (?, ?, ?, ?) ON CONFLICT (batch) DO NOTHING"),
                                   {batch, fileName, rowCount, JournalSchema::storedTime(QDateTime::currentDateTime())},
                                   why);
        }, error, &reason))
        return true;
    if (!reason.isEmpty())
        setError(error, QStringLiteral("таблица %1 не внесена в журнал %2: %3").arg(fileName, displayName(), reason));
    return false;
}

// Picks whichever of the two texts attempt filled: error when there was no connection, reason when
// the work itself failed.
QString Journal::unanswered(const QString &error, const QString &reason) const
{
    return reason.isEmpty() ? error : QStringLiteral("журнал %1 не ответил: %2").arg(displayName(), reason);
}

// With a time-out of, say, 300 s at 12:10:00 this gives 12:05:00. The comparison is strict, so a
// claim renewed at 12:04:59 is stale and one renewed at 12:05:00 is not.
QString Journal::staleBefore() const
{
    return JournalSchema::storedTime(Clock::currentDateTimeUtc().addSecs(-claimTimeoutS));
}

// Makes one try at a row within a transaction. claim goes both ways: its modem and port are stored
// with the new claim, and it is replaced only when the result is Claimed. For Held, detail names
// the station that has the row; for Unavailable it carries the database's reason.
Journal::ClaimStatus Journal::claimIn(QSqlDatabase db, const QString &batch, int row, const QString &key, bool reuse,
                                      JournalClaim *claim, QString *detail, JournalClaim *holder)
{
    JournalClaim mine;
    mine.batch = batch;
    mine.row = row;
    // Null strings are replaced here and below because Qt would bind them as SQL NULL.
    mine.key = key.isNull() ? QString(QLatin1String("")) : key;
    mine.modem = claim->modem.isNull() ? QString(QLatin1String("")) : claim->modem;
    mine.port = claim->port.isNull() ? QString(QLatin1String("")) : claim->port;
    // The token marks this one taking of the row. Releasing, renewing and finishing all match it,
    // so a station whose claim went stale and was taken over cannot touch the new holder's claim.
    mine.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mine.host = hostName();
    mine.pid = QCoreApplication::applicationPid();
    mine.since = Clock::currentDateTime();
    mine.reuse = reuse;
    if (!JournalSql::begin(db, target.server, detail))
        return Unavailable;
    const auto fail = [&db](ClaimStatus status) {
        JournalSql::rollback(db);
        return status;
    };
    // The insert decides between stations racing for a row: the database lets one claim exist for
    // a batch and row, and the loser sees 0 rows inserted instead of an error.
    int inserted = 0;
    const QString now = JournalSchema::storedTime(mine.since);
    // The claim first: a station that finishes this row commits its result and drops its claim at once, so
    // once the insert is through, the check below sees that result.
    if (!JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? AND %1").arg(StaleClaim),
                         {batch, row, staleBefore(), QString(JournalResult::Started)}, detail)
            || !JournalSql::run(db, QStringLiteral("INSERT INTO claims (batch, table_row, table_key, token, host, pid, "
                                                   "since, renewed, modem, port) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                                   "ON CONFLICT (batch, table_row) DO NOTHING"),
                                {batch, row, mine.key, mine.token, mine.host, mine.pid, now, now, mine.modem, mine.port},
                                detail, nullptr, &inserted))
        return fail(Unavailable);
    // The row has a claim that is still fresh, or a stale one whose entry is still started, which
    // the DELETE above leaves in place.
    if (inserted == 0) {
        QList<QVariantList> holders;
        JournalSql::run(db, QStringLiteral("SELECT %1 FROM claims WHERE batch = ? AND table_row = ?").arg(ClaimColumns),
                        {batch, row}, detail, &holders);
        // Whatever the lookup of the holder leaves in detail is dropped: if no holder can be read,
        // the status is still Held, only without a name.
        detail->clear();
        if (!holders.isEmpty()) {
            const JournalClaim other = claimOf(holders.first());
            *detail = QStringLiteral("%1, pid %2").arg(other.host, QString::number(other.pid));
            if (holder)
                *holder = other;
        }
        return fail(Held);
    }
    if (!reuse) {
        QList<QVariantList> written;
        if (!JournalSql::run(db, QStringLiteral("SELECT id FROM journal WHERE batch = ? AND table_row = ? "
                                                "AND result IN (?, ?) LIMIT 1"),
                             {batch, row, QString(JournalResult::Written), QString(JournalResult::Conflict)}, detail,
                             &written))
            return fail(Unavailable);
        // The rollback in fail takes back the claim inserted above, so a row already written is
        // not left with a claim on it.
        if (!written.isEmpty())
            return fail(Taken);
    }
    // The caller's claim is filled only after the commit; until then it would describe a claim
    // that other stations cannot see.
    if (!JournalSql::commit(db, detail))
        return Unavailable;
    *claim = mine;
    return Claimed;
}

// Wraps claimIn in attempt, so a dropped server connection gets one more try. When a reading or
// writing step fails for good, the result is Unavailable and detail says why.
Journal::ClaimStatus Journal::claim(const QString &batch, int row, const QString &key, bool reuse, JournalClaim *claim,
                                    QString *detail, JournalClaim *holder)
{
    ClaimStatus status = Unavailable;
    QString reason;
    QString error;
    if (!attempt([&](QSqlDatabase db, QString *why) {
            status = claimIn(db, batch, row, key, reuse, claim, why, holder);
            // Held and Taken are answers, not failures: work returns true for them so that attempt
            // leaves the connection alone. Their text has to be copied here, as reason is not read
            // after a success.
            if (status != Unavailable)
                *detail = *why;
            return status != Unavailable;
        }, &error, &reason)) {
        *detail = unanswered(error, reason);
        return Unavailable;
    }
    return status;
}

// Takes the lowest row from 1 to rowCount that is neither written nor held. Stale claims do not
// count as held; claim deletes such a claim when it takes the row. The number of looks is bounded,
// so steady losses to other stations cannot keep the loop going forever.
Journal::ClaimStatus Journal::claimNext(const QString &batch, int rowCount, JournalClaim *claim, QString *detail)
{
    // Rows another station claims between the look and the claim are passed over on the next look.
    for (int looks = 0; looks <= rowCount; ++looks) {
        QList<QVariantList> taken;
        QString reason;
        QString error;
        if (!attempt([&](QSqlDatabase db, QString *why) {
                taken.clear();
                return JournalSql::run(db, QStringLiteral("SELECT table_row FROM claims WHERE batch = ? AND NOT (%1) "
                                                          "UNION SELECT table_row FROM journal WHERE batch = ? "
                                                          "AND result IN (?, ?)").arg(StaleClaim),
                                       {batch, staleBefore(), QString(JournalResult::Started), batch,
                                        QString(JournalResult::Written), QString(JournalResult::Conflict)},
                                       why, &taken);
            }, &error, &reason)) {
            *detail = unanswered(error, reason);
            return Unavailable;
        }
        QSet<int> used;
        for (const QVariantList &row : qAsConst(taken))
            used.insert(row.value(0).toInt());
        // With 4 rows, 1 and 2 written and 3 claimed, this stops at 4. With rowCount 0 it stops at
        // 1, which is above the count, and the answer is Exhausted.
        int row = 1;
        while (row <= rowCount && used.contains(row))
            ++row;
        if (row > rowCount)
            return Exhausted;
        // Held or Taken here means another station was faster, so the loop looks again. The
        // parameter named claim hides the method, hence this->.
        const ClaimStatus status = this->claim(batch, row, QString(), false, claim, detail);
        if (status == Claimed || status == Unavailable)
            return status;
    }
    return Exhausted;
}

// Has to be called more often than the time-out of claims, or other stations may take the rows
// over. True means the statement ran, not that each token still has a claim: a token whose claim
// is gone simply matches nothing.
bool Journal::renewClaims(const QStringList &tokens, QString *error)
{
    // With no tokens the list would be IN (), which PostgreSQL rejects as a syntax error.
    if (tokens.isEmpty())
        return true;
    QStringList marks;
    // The time comes first because its placeholder stands before the list: two tokens give IN (?,
    // ?) and three values.
    QVariantList values{JournalSchema::storedTime(Clock::currentDateTimeUtc())};
    for (const QString &token : tokens) {
        marks << QStringLiteral("?");
        values << token;
    }
    QString reason;
    if (attempt([&](QSqlDatabase db, QString *why) {
            return JournalSql::run(db, QStringLiteral("UPDATE claims SET renewed = ? WHERE token IN (%1)")
                                           .arg(marks.join(QLatin1String(", "))),
                                   values, why);
        }, error, &reason))
        return true;
    if (!reason.isEmpty())
        setError(error, QStringLiteral("строки не продлены в журнале %1: %2").arg(displayName(), reason));
    return false;
}

// Gives a row back without a result. If the claim was already dropped or passed to another
// station, its token matches nothing and the call still succeeds.
bool Journal::releaseClaim(const JournalClaim &claim, QString *error)
{
    if (!claim.isValid())
        return true;
    QString reason;
    if (attempt([&](QSqlDatabase db, QString *why) {
            return JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? AND token = ?"),
                                   {claim.batch, claim.row, claim.token}, why);
        }, error, &reason))
        return true;
    if (!reason.isEmpty())
        setError(error, QStringLiteral("строка %1 не возвращена в журнал %2: %3")
                                .arg(QString::number(claim.row), displayName(), reason));
    return false;
}

// The reuse flag has no column in the table, so a claim read back carries the default for it,
// whatever its station chose.
JournalClaim Journal::claimOf(const QVariantList &row)
{
    // row: ClaimColumns.
    JournalClaim claim;
    claim.batch = row.value(0).toString();
    claim.row = row.value(1).toInt();
    claim.key = row.value(2).toString();
    claim.token = row.value(3).toString();
    claim.host = row.value(4).toString();
    claim.pid = row.value(5).toLongLong();
    claim.since = QDateTime::fromString(row.value(6).toString(), Qt::ISODateWithMs).toLocalTime();
    claim.modem = row.value(7).toString();
    claim.port = row.value(8).toString();
    return claim;
}

// Works inside the transaction of its caller, which rolls everything back on false, so either all
// the claims are closed or none is. A claim with no started entry is normal: the update then
// changes nothing and only the claim is deleted.
bool Journal::closeClaimed(QSqlDatabase db, const QList<JournalClaim> &claims, const QString &why, QString *reason)
{
    for (const JournalClaim &claim : claims) {
        int dropped = 0;
        // The entry first: a claim with a write started under it is no station's to drop but its own.
        if (!JournalSql::run(db, QStringLiteral("UPDATE journal SET result = ?, error = ? WHERE batch = ? AND table_row = ? "
                                                "AND result = ?"),
                             {QString(JournalResult::Interrupted), why, claim.batch, claim.row,
                              QString(JournalResult::Started)},
                             reason)
                || !JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? AND token = ?"),
                                    {claim.batch, claim.row, claim.token}, reason, nullptr, &dropped))
            return false;
        // The server's row-level security keeps a living station's claim from another station's login.
        if (dropped == 0) {
            *reason = QStringLiteral("строку %1 держит станция %2 (pid %3), и её может вернуть только владелец журнала")
                              .arg(QString::number(claim.row), claim.host, QString::number(claim.pid));
            return false;
        }
    }
    return true;
}

// Works in two ways. Without rowOrKey it takes the stale claims of all batches and ignores the
// prefix, including those with a started entry, which claimIn leaves alone. With rowOrKey it takes
// matching claims whether stale or fresh. The result lists what was released and is empty after a
// failure.
QList<JournalClaim> Journal::releaseClaims(const QString &batchPrefix, const QString &rowOrKey, QString *error)
{
    QString condition;
    QVariantList values;
    if (rowOrKey.isEmpty()) {
        condition = QStringLiteral("renewed < ?");
        values << staleBefore();
    } else {
        // The text can be a key or a row number: "12" matches key 12 and row 12 alike, while "A12"
        // is no number, and the 0 bound in its place matches no row counted from 1.
        bool number = false;
        const int row = rowOrKey.toInt(&number);
        // The prefix is the user's text: LIKE's own marks in it are taken as they are.
        condition = QStringLiteral("substr(batch, 1, %1) = ? AND (table_key = ? OR table_row = ?)").arg(batchPrefix.size());
        // The order follows the placeholders. For the prefix ab1 the condition reads substr(batch,
        // 1, 3) = 'ab1'.
        values << batchPrefix << rowOrKey << (number ? row : 0);
    }
    QList<JournalClaim> released;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        released.clear();
        QList<QVariantList> rows;
        if (!JournalSql::begin(db, target.server, why))
            return false;
        if (!JournalSql::run(db, QStringLiteral("SELECT %1 FROM claims WHERE %2 ORDER BY batch, table_row")
                                         .arg(ClaimColumns, condition),
                             values, why, &rows)) {
            JournalSql::rollback(db);
            return false;
        }
        for (const QVariantList &row : qAsConst(rows))
            released.append(claimOf(row));
        // What such a claim's write did to its modem nobody knows now: its entry says so.
        if (!closeClaimed(db, released, QStringLiteral("строка возвращена командой journal --release; модем мог быть "
                                                       "записан не полностью"),
                          why)) {
            JournalSql::rollback(db);
            return false;
        }
        return JournalSql::commit(db, why);
    }, error, &reason);
    if (!done) {
        // The transaction was rolled back, so claims already collected were not released and must
        // not be reported as such.
        released.clear();
        if (!reason.isEmpty())
            setError(error, QStringLiteral("строки не возвращены в журнал %1: %2").arg(displayName(), reason));
    }
    return released;
}

// Finds started entries of this host and source whose program has ended, marks them interrupted
// and frees their rows. A pid has a meaning only on its own machine, hence the match on host. The
// entries of this process are left out, as their writes may still be going on.
QList<JournalEntry> Journal::closeInterrupted(const QString &source, QString *error)
{
    const QString host = hostName();
    const qint64 own = QCoreApplication::applicationPid();
    QList<JournalEntry> closed;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        closed.clear();
        QList<QVariantList> rows;
        if (!JournalSql::run(db, selectEntries() + QStringLiteral(" WHERE result = ? AND host = ? AND source = ? "
                                                                  "AND pid <> ? ORDER BY id"),
                             {QString(JournalResult::Started), host, source, own}, why, &rows))
            return false;
        QList<JournalEntry> dead;
        for (const JournalEntry &entry : entriesOf(rows)) {
            // The system can give a pid to a later process, so the entry's time is passed along
            // with it.
            if (!ProcessCheck::isRunning(entry.pid, entry.time))
                dead.append(entry);
        }
        // Usually nothing is left over, and then no transaction is begun and no writer is kept
        // waiting.
        if (dead.isEmpty())
            return true;
        if (!JournalSql::begin(db, target.server, why))
            return false;
        for (const JournalEntry &entry : qAsConst(dead)) {
            JournalEntry done = entry;
            done.result = QString(JournalResult::Interrupted);
            done.error = QStringLiteral("программа (pid %1) завершилась во время записи; модем мог быть записан не "
                                        "полностью").arg(entry.pid);
            // The update asks for Started again because the entry may have been closed between the
            // reading and this transaction. It then stays 0 and the entry is not reported. An
            // entry holds no token, so its claim is found by host and pid instead.
            int changed = 0;
            // Its claim goes with it: the row is handed out again, and the modem was named.
            if (!JournalSql::run(db, QStringLiteral("UPDATE journal SET result = ?, error = ? WHERE id = ? AND result = ?"),
                                 {done.result, done.error, entry.id, QString(JournalResult::Started)}, why, nullptr,
                                 &changed)
                    || (!entry.batch.isEmpty()
                        && !JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? "
                                                               "AND host = ? AND pid = ?"),
                                            {entry.batch, entry.row, host, entry.pid}, why))) {
                JournalSql::rollback(db);
                return false;
            }
            if (changed > 0)
                closed.append(done);
        }
        return JournalSql::commit(db, why);
    }, error, &reason);
    if (!done) {
        closed.clear();
        if (!reason.isEmpty())
            setError(error, QStringLiteral("прерванные записи не закрыты в журнале %1: %2").arg(displayName(), reason));
    }
    return closed;
}

QString Journal::hostName()
{
    return QSysInfo::machineHostName();
}

QString Journal::userName()
{
    // Uses the account the process acts as, its effective user; the environment variable serves
    // only when that user has no account entry.
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

namespace {

// The rows of a batch one statement sends or reads: a million-row table in a hundred statements, and never
// all its rows in the driver's hands at once.
const int BatchRowsAtOnce = 10000;

} // namespace

// Stores each digest under its index in the list, so the first one gets table_row 0. The two
// databases count differently: WITH ORDINALITY starts at 1, hence the - 1, and the key of
// json_each at 0. For the third digest of the block that starts at 10000, both give 10002.
bool Journal::addBatchRows(const QString &batch, const QStringList &digests, QString *error)
{
    // Each statement takes its rows as one JSON array of their digests (hex, nothing to escape): the drivers
    // take time growing with the square of a statement's placeholders, so rows of three placeholders each
    // would cost far more than the rows.
    const QString insert = target.server
            ? QStringLiteral("INSERT INTO batch_rows (batch, table_row, digest) SELECT ?, ? + t.place - 1, t.digest "
                             "FROM json_array_elements_text(CAST(? AS json)) WITH ORDINALITY AS t(digest, place) "
                             "ON CONFLICT (batch, table_row) DO NOTHING")
            // WHERE tells SQLite's parser that ON CONFLICT is no join's.
            : QStringLiteral("INSERT INTO batch_rows (batch, table_row, digest) SELECT ?, ? + key, value "
                             "FROM json_each(?) WHERE true ON CONFLICT (batch, table_row) DO NOTHING");
    QString reason;
    if (attempt([&](QSqlDatabase db, QString *why) {
            // Most starts find the rows there: no write lock for them.
            QList<QVariantList> kept;
            if (!JournalSql::run(db, QStringLiteral("SELECT 1 FROM batch_rows WHERE batch = ? LIMIT 1"), {batch}, why,
                                 &kept))
                return false;
            // One row is proof enough that all are there, because they are inserted in a single
            // transaction.
            if (!kept.isEmpty() || digests.isEmpty())
                return true;
            // Another station starting the same table at once: its rows are the same, the second insert does nothing.
            if (!JournalSql::begin(db, target.server, why))
                return false;
            // 25000 digests take three statements, starting at 0, 10000 and 20000; mid cuts the
            // last block to the 5000 that are left.
            for (int first = 0; first < digests.size(); first += BatchRowsAtOnce) {
                // Two digests a and b become ["a","b"]: join supplies the inner quotes and commas,
                // the pattern the outer ones.
                const QString json = QStringLiteral("[\"%1\"]").arg(digests.mid(first, BatchRowsAtOnce)
                                                                         .join(QLatin1String("\",\"")));
                if (!JournalSql::run(db, insert, {batch, first, json}, why)) {
                    JournalSql::rollback(db);
                    return false;
                }
            }
            return JournalSql::commit(db, why);
        }, error, &reason))
        return true;
    if (!reason.isEmpty())
        setError(error, QStringLiteral("строки таблицы не внесены в журнал %1: %2").arg(displayName(), reason));
    return false;
}

// Finds the latest added batch under this file name that has written rows or claims, counts both
// and tells since when. batch is the caller's own: if the batch found is another one, its digests
// are loaded too, so that the tables can be compared row by row. With no such batch the result is
// a default one, and error stays untouched.
Journal::WrittenBatch Journal::lastWrittenBatch(const QString &fileName, const QString &batch, QString *error)
{
    WrittenBatch found;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        found = WrittenBatch();
        QList<QVariantList> rows;
        if (!JournalSql::run(db, QStringLiteral("SELECT batch, row_count FROM batches WHERE file_name = ? "
                                                "AND (EXISTS (SELECT 1 FROM journal WHERE journal.batch = batches.batch "
                                                "AND journal.result IN (?, ?)) "
                                                "OR EXISTS (SELECT 1 FROM claims WHERE claims.batch = batches.batch)) "
                                                "ORDER BY added DESC LIMIT 1"),
                             {fileName, QString(JournalResult::Written), QString(JournalResult::Conflict)}, why, &rows))
            return false;
        if (rows.isEmpty())
            return true;
        WrittenBatch last;
        last.batch = rows.first().value(0).toString();
        last.rowCount = rows.first().value(1).toInt();
        QList<QVariantList> written;
        QList<QVariantList> claimed;
        if (!JournalSql::run(db, QStringLiteral("SELECT COUNT(DISTINCT table_row), MIN(time) FROM journal "
                                                "WHERE batch = ? AND result IN (?, ?)"),
                             {last.batch, QString(JournalResult::Written), QString(JournalResult::Conflict)}, why,
                             &written)
                || !JournalSql::run(db, QStringLiteral("SELECT COUNT(*), MIN(since) FROM claims WHERE batch = ?"),
                                    {last.batch}, why, &claimed))
            return false;
        last.written = written.value(0).value(0).toInt();
        last.claimed = claimed.value(0).value(0).toInt();
        // The earliest written entry sets the time; only a batch with nothing written yet takes
        // that of its earliest claim.
        const QString since = (last.written > 0 ? written : claimed).value(0).value(1).toString();
        last.since = QDateTime::fromString(since, Qt::ISODateWithMs).toLocalTime();
        if (last.batch != batch) {
            // Rows run from 0 to rowCount inclusive, which is why the bound is <=. With rowCount
            // 10000 the first block covers 0 to 9999, and row 10000 needs the second one.
            for (int first = 0; first <= last.rowCount; first += BatchRowsAtOnce) {
                QList<QVariantList> digests;
                if (!JournalSql::run(db, QStringLiteral("SELECT table_row, digest FROM batch_rows WHERE batch = ? "
                                                        "AND table_row >= ? AND table_row < ? ORDER BY table_row"),
                                     {last.batch, first, first + BatchRowsAtOnce}, why, &digests))
                    return false;
                for (const QVariantList &row : qAsConst(digests)) {
                    // A digest is kept only if its row is the next in turn. After a gap no later
                    // number can match: rows 0, 1 and 3 leave two digests where rowCount 3 calls
                    // for four, and the check below clears the list.
                    if (row.value(0).toInt() == last.digests.size())
                        last.digests << row.value(1).toString();
                }
            }
            // A batch recorded before its rows were kept, or only in part: none of them tell.
            if (last.digests.size() != last.rowCount + 1)
                last.digests.clear();
        }
        // Handed over only when complete, so a query that fails on the way leaves no half-filled
        // batch behind.
        found = last;
        return true;
    }, error, &reason);
    if (!done) {
        found = WrittenBatch();
        if (!reason.isEmpty())
            setError(error, notReadText(displayName(), reason));
    }
    return found;
}
