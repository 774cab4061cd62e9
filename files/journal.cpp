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

#include "journalschema.h"
#include "journalsql.h"

namespace {

const char SqliteDriver[] = "QSQLITE";
const char PostgresDriver[] = "QPSQL";
// Several stations may write one SQLite file; a writer waits this long for another, in ms.
const int BusyTimeoutMs = 10000;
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
    thread_local const int serial = threads.fetchAndAddRelaxed(1) + 1;
    return serial;
}

} // namespace

Journal::Journal(const QString &address)
    : m_address(address)
    , target(JournalAddress::parse(address))
{
}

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

QString Journal::connection(QString *error)
{
    const QString name = QStringLiteral("journal ") + displayName() + QLatin1Char(' ')
                         + QString::number(quintptr(this), 16) + QStringLiteral(" thread ")
                         + QString::number(threadSerial());
    QMutexLocker locker(&mutex);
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
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open()) {
        setError(error, notOpenText(displayName(), db.lastError().text()));
        return QString();
    }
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
    if (!target.server || (db.isOpen() && JournalSql::run(db, QStringLiteral("SELECT 1"), {}, &ignored)))
        return false;
    db.close();
    if (!db.open()) {
        *reason = db.lastError().text();
        return false;
    }
    if (work(db, reason))
        return true;
    if (reason->isEmpty())
        *reason = QStringLiteral("?");
    return false;
}

bool Journal::open(QString *error)
{
    return !connection(error).isEmpty();
}

qint64 Journal::add(const JournalEntry &entry, QString *error)
{
    JournalEntry stored = entry;
    if (!stored.time.isValid())
        stored.time = QDateTime::currentDateTime();
    QStringList marks;
    QVariantList values;
    const QList<JournalColumn> &columns = JournalSchema::columns();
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

bool Journal::finish(qint64 id, const QString &result, const QString &errorText, QString *error)
{
    return finishClaim(id, result, errorText, JournalClaim(), error);
}

bool Journal::finishClaim(qint64 id, const QString &result, const QString &errorText, const JournalClaim &claim,
                          QString *error)
{
    bool missing = false;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        if (!JournalSql::begin(db, target.server, why))
            return false;
        int changed = 0;
        QList<QVariantList> rows;
        // Only a started entry takes a result: an entry delivered twice keeps its first.
        if (!JournalSql::run(db, QStringLiteral("UPDATE journal SET result = ?, error = ? WHERE id = ? AND result = ?"),
                             {result, errorText.isNull() ? QString(QLatin1String("")) : errorText, id,
                              QString(JournalResult::Started)},
                             why, nullptr, &changed)
                || (changed == 0 && !JournalSql::run(db, QStringLiteral("SELECT result FROM journal WHERE id = ?"),
                                                     {id}, why, &rows))
                || (claim.isValid()
                    && !JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? "
                                                           "AND token = ?"),
                                        {claim.batch, claim.row, claim.token}, why))) {
            JournalSql::rollback(db);
            return false;
        }
        missing = changed == 0 && rows.isEmpty();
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
    return done;
}

QList<JournalEntry> Journal::entries(const QDateTime &since, const QString &model, QString *error)
{
    QList<JournalEntry> list;
    const QString sql = QStringLiteral("SELECT id, %1 FROM journal WHERE time >= ? AND (? = '' OR model = ?) "
                                       "ORDER BY time, id").arg(JournalSchema::columnList());
    // Any stored time sorts after the empty text.
    const QString from = since.isValid() ? JournalSchema::storedTime(since) : QString(QLatin1String(""));
    const QString modelText = model.isNull() ? QString(QLatin1String("")) : model;
    QList<QVariantList> rows;
    QString reason;
    if (!attempt([&](QSqlDatabase db, QString *why) {
            rows.clear();
            return JournalSql::run(db, sql, {from, modelText, modelText}, why, &rows);
        }, error, &reason)) {
        if (!reason.isEmpty())
            setError(error, notReadText(displayName(), reason));
        return list;
    }
    const QList<JournalColumn> &columns = JournalSchema::columns();
    for (const QVariantList &row : qAsConst(rows)) {
        JournalEntry entry;
        for (int i = 0; i < columns.size() && i < row.size(); ++i)
            columns.at(i).read(entry, row.at(i));
        list.append(entry);
    }
    return list;
}

QVariantList Journal::writtenValues(const QString &column, const QString &batch, QString *error)
{
    QVariantList values;
    QList<QVariantList> rows;
    QString reason;
    // column is one of ours, never the caller's text.
    const QString sql = QStringLiteral("SELECT DISTINCT %1 FROM journal WHERE batch = ? AND result = ? AND %1 IS NOT NULL")
                                .arg(column);
    if (!attempt([&](QSqlDatabase db, QString *why) {
            rows.clear();
            return JournalSql::run(db, sql, {batch, QString(JournalResult::Written)}, why, &rows);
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
        if (row.toInt() > 0)
            rows.insert(row.toInt());
    }
    return rows;
}

QSet<QString> Journal::writtenKeys(const QString &batch, QString *error)
{
    QSet<QString> keys;
    for (const QVariant &key : writtenValues(QStringLiteral("table_key"), batch, error)) {
        if (!key.toString().isEmpty())
            keys.insert(key.toString());
    }
    return keys;
}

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

QString Journal::unanswered(const QString &error, const QString &reason) const
{
    return reason.isEmpty() ? error : QStringLiteral("журнал %1 не ответил: %2").arg(displayName(), reason);
}

QString Journal::staleBefore() const
{
    return JournalSchema::storedTime(QDateTime::currentDateTimeUtc().addSecs(-claimTimeoutS));
}

Journal::ClaimStatus Journal::claimIn(QSqlDatabase db, const QString &batch, int row, const QString &key, bool reuse,
                                      JournalClaim *claim, QString *detail)
{
    JournalClaim mine;
    mine.batch = batch;
    mine.row = row;
    mine.key = key.isNull() ? QString(QLatin1String("")) : key;
    mine.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mine.host = hostName();
    mine.pid = QCoreApplication::applicationPid();
    mine.since = QDateTime::currentDateTime();
    if (!JournalSql::begin(db, target.server, detail))
        return Unavailable;
    const auto fail = [&db](ClaimStatus status) {
        JournalSql::rollback(db);
        return status;
    };
    int inserted = 0;
    // The claim first: a station that finishes this row commits its result and drops its claim at once, so
    // once the insert is through, the check below sees that result.
    if (!JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE batch = ? AND table_row = ? AND since < ?"),
                         {batch, row, staleBefore()}, detail)
            || !JournalSql::run(db, QStringLiteral("INSERT INTO claims (batch, table_row, table_key, token, host, pid, "
                                                   "since) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                                   "ON CONFLICT (batch, table_row) DO NOTHING"),
                                {batch, row, mine.key, mine.token, mine.host, mine.pid,
                                 JournalSchema::storedTime(mine.since)},
                                detail, nullptr, &inserted))
        return fail(Unavailable);
    if (inserted == 0) {
        QList<QVariantList> holders;
        JournalSql::run(db, QStringLiteral("SELECT host, pid FROM claims WHERE batch = ? AND table_row = ?"),
                        {batch, row}, detail, &holders);
        *detail = holders.isEmpty() ? QString()
                                    : QStringLiteral("%1, pid %2").arg(holders.first().value(0).toString(),
                                                                       holders.first().value(1).toString());
        return fail(Held);
    }
    if (!reuse) {
        QList<QVariantList> written;
        if (!JournalSql::run(db, QStringLiteral("SELECT id FROM journal WHERE batch = ? AND table_row = ? AND result = ? "
                                                "LIMIT 1"),
                             {batch, row, QString(JournalResult::Written)}, detail, &written))
            return fail(Unavailable);
        if (!written.isEmpty())
            return fail(Taken);
    }
    if (!JournalSql::commit(db, detail))
        return Unavailable;
    *claim = mine;
    return Claimed;
}

Journal::ClaimStatus Journal::claim(const QString &batch, int row, const QString &key, bool reuse, JournalClaim *claim,
                                    QString *detail)
{
    ClaimStatus status = Unavailable;
    QString reason;
    QString error;
    if (!attempt([&](QSqlDatabase db, QString *why) {
            status = claimIn(db, batch, row, key, reuse, claim, why);
            if (status != Unavailable)
                *detail = *why;
            return status != Unavailable;
        }, &error, &reason)) {
        *detail = unanswered(error, reason);
        return Unavailable;
    }
    return status;
}

Journal::ClaimStatus Journal::claimNext(const QString &batch, int rowCount, JournalClaim *claim, QString *detail)
{
    // Rows another station claims between the look and the claim are passed over on the next look.
    for (int looks = 0; looks <= rowCount; ++looks) {
        QList<QVariantList> taken;
        QString reason;
        QString error;
        if (!attempt([&](QSqlDatabase db, QString *why) {
                taken.clear();
                return JournalSql::run(db, QStringLiteral("SELECT table_row FROM claims WHERE batch = ? AND since >= ? "
                                                          "UNION SELECT table_row FROM journal WHERE batch = ? "
                                                          "AND result = ?"),
                                       {batch, staleBefore(), batch, QString(JournalResult::Written)}, why, &taken);
            }, &error, &reason)) {
            *detail = unanswered(error, reason);
            return Unavailable;
        }
        QSet<int> used;
        for (const QVariantList &row : qAsConst(taken))
            used.insert(row.value(0).toInt());
        int row = 1;
        while (row <= rowCount && used.contains(row))
            ++row;
        if (row > rowCount)
            return Exhausted;
        const ClaimStatus status = this->claim(batch, row, QString(), false, claim, detail);
        if (status == Claimed || status == Unavailable)
            return status;
    }
    return Exhausted;
}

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

QList<JournalClaim> Journal::releaseClaims(const QString &batchPrefix, const QString &rowOrKey, QString *error)
{
    QString condition;
    QVariantList values;
    if (rowOrKey.isEmpty()) {
        condition = QStringLiteral("since < ?");
        values << staleBefore();
    } else {
        bool number = false;
        const int row = rowOrKey.toInt(&number);
        // The prefix is the user's text: LIKE's own marks in it are taken as they are.
        condition = QStringLiteral("substr(batch, 1, %1) = ? AND (table_key = ? OR table_row = ?)").arg(batchPrefix.size());
        values << batchPrefix << rowOrKey << (number ? row : 0);
    }
    QList<QVariantList> rows;
    QString reason;
    const bool done = attempt([&](QSqlDatabase db, QString *why) {
        rows.clear();
        if (!JournalSql::begin(db, target.server, why))
            return false;
        if (!JournalSql::run(db, QStringLiteral("SELECT batch, table_row, table_key, token, host, pid, since FROM claims "
                                                "WHERE %1 ORDER BY batch, table_row").arg(condition),
                             values, why, &rows)
                || !JournalSql::run(db, QStringLiteral("DELETE FROM claims WHERE %1").arg(condition), values, why)) {
            JournalSql::rollback(db);
            return false;
        }
        return JournalSql::commit(db, why);
    }, error, &reason);
    QList<JournalClaim> released;
    if (!done) {
        if (!reason.isEmpty())
            setError(error, QStringLiteral("строки не возвращены в журнал %1: %2").arg(displayName(), reason));
        return released;
    }
    for (const QVariantList &row : qAsConst(rows)) {
        JournalClaim claim;
        claim.batch = row.value(0).toString();
        claim.row = row.value(1).toInt();
        claim.key = row.value(2).toString();
        claim.token = row.value(3).toString();
        claim.host = row.value(4).toString();
        claim.pid = row.value(5).toLongLong();
        claim.since = QDateTime::fromString(row.value(6).toString(), Qt::ISODateWithMs).toLocalTime();
        released.append(claim);
    }
    return released;
}

QString Journal::hostName()
{
    return QSysInfo::machineHostName();
}

QString Journal::userName()
{
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}
