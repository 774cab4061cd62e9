#include "journal.h"

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

#include <QAtomicInt>
#include <QDir>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QUrl>
#include <QVariant>

namespace {

const char SqliteDriver[] = "QSQLITE";
const char PostgresDriver[] = "QPSQL";
const char DefaultFile[] = "journal.sqlite";
const QLatin1String Schemes[] = {QLatin1String("postgresql://"), QLatin1String("postgres://")};
// Several stations may write one SQLite file; a writer waits this long for another, in ms.
const int BusyTimeoutMs = 10000;
// A server that does not answer must not hold a write up for long, in seconds.
const int ConnectTimeoutS = 10;
// Times are kept in UTC at a fixed width, so that text order is time order whatever the hosts' zones.
const char TimeFormat[] = "yyyy-MM-ddTHH:mm:ss.zzz";

const char Columns[] = "time, host, usr, source, place, model, modem, changes, backup, result, error, "
                       "values_table, table_row, table_key";

// The same columns in both databases; only the key differs.
const char CreateTable[] =
    "CREATE TABLE IF NOT EXISTS journal ("
    "id %1, "
    "time TEXT NOT NULL, "
    "host TEXT NOT NULL DEFAULT '', "
    "usr TEXT NOT NULL DEFAULT '', "
    "source TEXT NOT NULL DEFAULT '', "
    "place TEXT NOT NULL DEFAULT '', "
    "model TEXT NOT NULL DEFAULT '', "
    "modem TEXT NOT NULL DEFAULT '', "
    "changes TEXT NOT NULL DEFAULT '', "
    "backup TEXT NOT NULL DEFAULT '', "
    "result TEXT NOT NULL DEFAULT '', "
    "error TEXT NOT NULL DEFAULT '', "
    "values_table TEXT NOT NULL DEFAULT '', "
    "table_row INTEGER NOT NULL DEFAULT -1, "
    "table_key TEXT NOT NULL DEFAULT '')";
const char SqliteKey[] = "INTEGER PRIMARY KEY AUTOINCREMENT";
const char PostgresKey[] = "BIGSERIAL PRIMARY KEY";
const char CreateIndexes[][96] = {
    "CREATE INDEX IF NOT EXISTS journal_time ON journal (time)",
    "CREATE INDEX IF NOT EXISTS journal_table ON journal (values_table, result)",
};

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

// A text column never holds NULL: a null QString would be bound as one.
QVariant text(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(QLatin1String(TimeFormat)) + QLatin1Char('Z');
}

QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A value for libpq's key='value' list.
QString conninfoValue(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// Runs sql with values bound in order; false with the driver's reason. A connection the server dropped
// reads as closed afterwards, and the next use opens it anew.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QString *reason)
{
    // PostgreSQL prepares no schema statements; those have nothing to bind.
    if (values.isEmpty() && query.exec(sql))
        return true;
    if (!values.isEmpty() && query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (query.exec())
            return true;
    }
    *reason = query.lastError().text();
    return false;
}

// The serial number of the calling thread, never reused in the process as a thread's address may be.
int threadSerial()
{
    static QAtomicInt threads;
    thread_local const int serial = threads.fetchAndAddRelaxed(1) + 1;
    return serial;
}

} // namespace

// A PostgreSQL address is postgresql://[user@][host][:port][/database][?key=value&...], as libpq reads it.
// The host may be a Unix socket folder, percent-encoded (postgresql://user@%2Fvar%2Frun%2Fpostgresql/db)
// or given as ?host=/var/run/postgresql; other keys (sslmode=require, ...) go to libpq as they are.
Journal::Journal(const QString &address)
    : m_address(address)
{
    int schemeLength = 0;
    for (const QLatin1String &scheme : Schemes) {
        if (address.startsWith(scheme, Qt::CaseInsensitive))
            schemeLength = scheme.size();
    }
    if (schemeLength == 0) {
        fileName = QDir::cleanPath(QDir::current().absoluteFilePath(address.isEmpty() ? QLatin1String(DefaultFile) : address));
        return;
    }

    server = true;
    QString rest = address.mid(schemeLength);
    QStringList queryItems;
    const int question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        queryItems = rest.mid(question + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
        rest.truncate(question);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString path = slash >= 0 ? rest.mid(slash + 1) : QString();
    QString hostPort = slash >= 0 ? rest.left(slash) : rest;
    QString userInfo;
    const int at = hostPort.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        userInfo = hostPort.left(at);
        hostPort = hostPort.mid(at + 1);
    }
    const bool passwordInUser = userInfo.contains(QLatin1Char(':'));
    const QString userPart = userInfo.section(QLatin1Char(':'), 0, 0);
    user = decoded(userPart);

    QString portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const int close = hostPort.indexOf(QLatin1Char(']'));
        host = hostPort.mid(1, close - 1);
        if (close >= 0 && hostPort.mid(close + 1).startsWith(QLatin1Char(':')))
            portText = hostPort.mid(close + 2);
    } else {
        const int colon = hostPort.lastIndexOf(QLatin1Char(':'));
        host = decoded(colon >= 0 ? hostPort.left(colon) : hostPort);
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    database = decoded(path);

    bool passwordInQuery = false;
    QStringList shownItems;
    QStringList optionList;
    for (const QString &item : qAsConst(queryItems)) {
        const QString key = decoded(item.section(QLatin1Char('='), 0, 0));
        const QString value = decoded(item.section(QLatin1Char('='), 1));
        if (key == QLatin1String("password")) {
            passwordInQuery = true;
            continue;
        }
        shownItems.append(item);
        if (!item.contains(QLatin1Char('=')))
            refusal = QStringLiteral("в адресе непонятный параметр «%1»").arg(item);
        else if (key == QLatin1String("host"))
            host = value;
        else if (key == QLatin1String("port"))
            portText = value;
        else if (key == QLatin1String("user"))
            user = value;
        else if (key == QLatin1String("dbname"))
            database = value;
        else
            optionList.append(key + QLatin1Char('=') + conninfoValue(value));
    }
    const auto given = [&optionList](const char *key) {
        const QString start = QLatin1String(key) + QLatin1Char('=');
        return std::any_of(optionList.cbegin(), optionList.cend(),
                           [&start](const QString &option) { return option.startsWith(start); });
    };
    if (!given("connect_timeout"))
        optionList.append(QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutS));
    // The server's notices ("already exists, skipping") would go to standard error on every start.
    if (!given("options"))
        optionList.append(QStringLiteral("options=") + conninfoValue(QStringLiteral("-c client_min_messages=warning")));
    options = optionList.join(QLatin1Char(';'));

    if (!portText.isEmpty()) {
        bool ok = false;
        port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            refusal = QStringLiteral("в адресе неверный порт «%1»").arg(portText);
    }
    // The address shown and logged never carries the password.
    shown = address.left(schemeLength) + (at >= 0 ? userPart + QLatin1Char('@') : QString()) + hostPort
            + (slash >= 0 ? QLatin1Char('/') + path : QString())
            + (shownItems.isEmpty() ? QString() : QLatin1Char('?') + shownItems.join(QLatin1Char('&')));
    if (passwordInUser || passwordInQuery)
        refusal = QStringLiteral("пароль в адресе не хранится в открытом виде: задайте его в ~/.pgpass "
                                 "или в переменной PGPASSWORD");
}

Journal::~Journal()
{
    QMutexLocker locker(&mutex);
    for (const QString &name : qAsConst(connections))
        QSqlDatabase::removeDatabase(name);
}

QString Journal::displayName() const
{
    return server ? shown : fileName;
}

QString Journal::connection(QString *error)
{
    const QString name = QStringLiteral("journal ") + displayName() + QLatin1Char(' ')
                         + QString::number(quintptr(this), 16) + QStringLiteral(" thread ")
                         + QString::number(threadSerial());
    QMutexLocker locker(&mutex);
    if (!refusal.isEmpty()) {
        setError(error, notOpenText(displayName(), refusal));
        return QString();
    }
    const QString driver = QLatin1String(server ? PostgresDriver : SqliteDriver);
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        setError(error, notOpenText(displayName(), QStringLiteral("нет драйвера Qt SQL %1 (пакет %2)")
                                                       .arg(driver, server ? QLatin1String("libqt5sql5-psql")
                                                                           : QLatin1String("libqt5sql5-sqlite"))));
        return QString();
    }
    if (!connections.contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
        if (server) {
            db.setHostName(host);
            db.setPort(port);
            db.setUserName(user);
            db.setDatabaseName(database);
        } else {
            db.setDatabaseName(fileName);
        }
        db.setConnectOptions(server ? options : QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        connections.append(name);
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open()) {
        setError(error, notOpenText(displayName(), db.lastError().text()));
        return QString();
    }
    if (schemaReady)
        return name;

    QSqlQuery query(db);
    QString reason;
    // Write-ahead logging lets readers go on beside a writer; without it the file still works.
    if (!server)
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.finish();
    QStringList statements{QString::fromLatin1(CreateTable).arg(QLatin1String(server ? PostgresKey : SqliteKey))};
    for (const char *index : CreateIndexes)
        statements.append(QLatin1String(index));
    for (const QString &statement : qAsConst(statements)) {
        // Two programs making the schema at once: the second try finds it made.
        if (!run(query, statement, {}, &reason) && !run(query, statement, {}, &reason)) {
            setError(error, notOpenText(displayName(), reason));
            return QString();
        }
    }
    schemaReady = true;
    return name;
}

bool Journal::open(QString *error)
{
    return !connection(error).isEmpty();
}

qint64 Journal::add(const JournalEntry &entry, QString *error)
{
    const QString name = connection(error);
    if (name.isEmpty())
        return -1;
    QSqlQuery query(QSqlDatabase::database(name, false));
    const QString sql = QStringLiteral("INSERT INTO journal (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)%2")
                            .arg(QLatin1String(Columns), server ? QLatin1String(" RETURNING id") : QLatin1String(""));
    const QVariantList values{timeText(entry.time.isValid() ? entry.time : QDateTime::currentDateTime()),
                              text(entry.host), text(entry.user), text(entry.source), text(entry.place),
                              text(entry.model), text(entry.modem), text(entry.changes), text(entry.backup),
                              text(entry.result), text(entry.error), text(entry.table), entry.row < 1 ? -1 : entry.row,
                              text(entry.key)};
    QString reason;
    if (run(query, sql, values, &reason)) {
        const QVariant id = server ? (query.next() ? query.value(0) : QVariant()) : query.lastInsertId();
        if (id.isValid())
            return id.toLongLong();
        reason = QStringLiteral("база не вернула номер записи");
    }
    setError(error, QStringLiteral("запись не добавлена в журнал %1: %2").arg(displayName(), reason));
    return -1;
}

bool Journal::finish(qint64 id, const QString &result, const QString &errorText, QString *error)
{
    const QString name = connection(error);
    if (name.isEmpty())
        return false;
    QSqlQuery query(QSqlDatabase::database(name, false));
    QString reason;
    if (!run(query, QStringLiteral("UPDATE journal SET result = ?, error = ? WHERE id = ?"),
             {text(result), text(errorText), id}, &reason)) {
        setError(error, QStringLiteral("запись %1 журнала %2 не обновлена: %3").arg(QString::number(id), displayName(), reason));
        return false;
    }
    if (query.numRowsAffected() < 1) {
        setError(error, QStringLiteral("в журнале %1 нет записи %2").arg(displayName(), QString::number(id)));
        return false;
    }
    return true;
}

QList<JournalEntry> Journal::entries(const QDateTime &since, const QString &model, QString *error)
{
    QList<JournalEntry> list;
    const QString name = connection(error);
    if (name.isEmpty())
        return list;
    QSqlQuery query(QSqlDatabase::database(name, false));
    query.setForwardOnly(true);
    const QString sql = QStringLiteral("SELECT id, %1 FROM journal WHERE time >= ? AND (? = '' OR model = ?) "
                                       "ORDER BY time, id").arg(QLatin1String(Columns));
    // Any stored time sorts after the empty text.
    const QVariant from = text(since.isValid() ? timeText(since) : QString());
    QString reason;
    if (!run(query, sql, {from, text(model), text(model)}, &reason)) {
        setError(error, notReadText(displayName(), reason));
        return list;
    }
    while (query.next()) {
        JournalEntry entry;
        entry.id = query.value(0).toLongLong();
        entry.time = QDateTime::fromString(query.value(1).toString(), Qt::ISODateWithMs).toLocalTime();
        entry.host = query.value(2).toString();
        entry.user = query.value(3).toString();
        entry.source = query.value(4).toString();
        entry.place = query.value(5).toString();
        entry.model = query.value(6).toString();
        entry.modem = query.value(7).toString();
        entry.changes = query.value(8).toString();
        entry.backup = query.value(9).toString();
        entry.result = query.value(10).toString();
        entry.error = query.value(11).toString();
        entry.table = query.value(12).toString();
        entry.row = query.value(13).toInt();
        entry.key = query.value(14).toString();
        list.append(entry);
    }
    return list;
}

QVariantList Journal::writtenValues(const QString &column, const QString &table, QString *error)
{
    QVariantList values;
    const QString name = connection(error);
    if (name.isEmpty())
        return values;
    QSqlQuery query(QSqlDatabase::database(name, false));
    QString reason;
    // column is one of ours, never the caller's text.
    if (!run(query,
             QStringLiteral("SELECT DISTINCT %1 FROM journal WHERE values_table = ? AND result = ? AND %1 IS NOT NULL")
                     .arg(column),
             {text(table), QString(JournalResult::Written)}, &reason)) {
        setError(error, notReadText(displayName(), reason));
        return values;
    }
    while (query.next())
        values.append(query.value(0));
    return values;
}

QSet<int> Journal::writtenRows(const QString &table, QString *error)
{
    QSet<int> rows;
    for (const QVariant &row : writtenValues(QStringLiteral("table_row"), table, error)) {
        if (row.toInt() > 0)
            rows.insert(row.toInt());
    }
    return rows;
}

QSet<QString> Journal::writtenKeys(const QString &table, QString *error)
{
    QSet<QString> keys;
    for (const QVariant &key : writtenValues(QStringLiteral("table_key"), table, error)) {
        if (!key.toString().isEmpty())
            keys.insert(key.toString());
    }
    return keys;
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
