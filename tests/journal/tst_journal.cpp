#include <QtTest>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <memory>
#include <vector>

#include "cli/commands/journalcommand.h"
#include "files/clock.h"
#include "files/csvtable.h"
#include "files/journal.h"
#include "files/journalschema.h"
#include "tests/support/postgresserver.h"

namespace {

// Moscow time, UTC+3 all year, written the POSIX way: no zone database needed.
const char TestZone[] = "MSK-3";
const char TableName[] = "kvg100-fleet.csv";
// A batch id as ValuesTable::batchId() makes one: the table's content hash.
const char Batch[] = "5f1c0a9e2b7d4c3a8e6f1b2d9c0a7e4f3b6d8c1a2e5f7b9d0c3a6e8f1b4d7c2a";
const QLatin1String PasswordAdvice("~/.pgpass");

QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

JournalEntry entry(const QString &time, const QString &model, const QString &result, int row, const QString &key)
{
    JournalEntry e;
    e.time = at(time);
    e.host = QStringLiteral("stand-1");
    e.user = QStringLiteral("ivan");
    e.source = QString(JournalSource::Station);
    e.place = QStringLiteral("usb:001:004");
    e.model = model;
    e.modem = QStringLiteral("IMEI=%1; Серийный номер=7").arg(key);
    e.changes = QStringLiteral("APN: \"internet\" → \"m2m\"\nPIN: *** → ***");
    e.backup = QStringLiteral("backup/%1-20250301-090000.sdp").arg(model);
    e.result = result;
    e.table = QLatin1String(TableName);
    e.batch = QLatin1String(Batch);
    e.row = row;
    e.key = key;
    return e;
}

// Every column as it went in; the time compared as an instant, whatever zone it reads back in.
void compareEntries(const JournalEntry &actual, const JournalEntry &expected)
{
    QCOMPARE(actual.time, expected.time);
    QCOMPARE(actual.host, expected.host);
    QCOMPARE(actual.user, expected.user);
    QCOMPARE(actual.source, expected.source);
    QCOMPARE(actual.place, expected.place);
    QCOMPARE(actual.model, expected.model);
    QCOMPARE(actual.modem, expected.modem);
    QCOMPARE(actual.changes, expected.changes);
    QCOMPARE(actual.backup, expected.backup);
    QCOMPARE(actual.result, expected.result);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.table, expected.table);
    QCOMPARE(actual.row, expected.row);
    QCOMPARE(actual.key, expected.key);
    QCOMPARE(actual.batch, expected.batch);
}

QList<qint64> ids(const QList<JournalEntry> &entries)
{
    QList<qint64> list;
    for (const JournalEntry &e : entries)
        list.append(e.id);
    return list;
}

// Adds count entries of model from each of threads threads at once; the errors met, if any.
QStringList addFromThreads(Journal &journal, int threads, int count, const QString &model)
{
    std::vector<QStringList> errors(static_cast<size_t>(threads));
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&journal, &errors, t, count, model] {
            for (int i = 0; i < count; ++i) {
                JournalEntry e;
                e.model = model;
                e.place = QStringLiteral("thread %1 entry %2").arg(t).arg(i);
                e.result = QString(JournalResult::Written);
                QString error;
                if (journal.add(e, &error) < 0)
                    errors[size_t(t)].append(error);
            }
        }));
    }
    for (auto &worker : workers)
        worker->start();
    QStringList all;
    for (size_t t = 0; t < workers.size(); ++t) {
        workers[t]->wait();
        all += errors[t];
    }
    return all;
}

// A write of a claimed row as a station makes it: a started entry, then its result, which ends the claim.
bool writeRow(Journal &journal, const JournalClaim &claim, const QString &result, QString *error)
{
    JournalEntry e;
    e.source = QString(JournalSource::Station);
    e.result = QString(JournalResult::Started);
    e.table = QLatin1String(TableName);
    e.batch = claim.batch;
    e.row = claim.row;
    e.key = claim.key;
    const qint64 id = journal.add(e, error);
    return id > 0 && journal.finishClaim(id, result, QString(), claim, error);
}

QString runCommand(const QStringList &arguments, int *exitCode, QString *err = nullptr)
{
    QByteArray outBytes;
    QByteArray errBytes;
    QTextStream outStream(&outBytes);
    QTextStream errStream(&errBytes);
    outStream.setCodec("UTF-8");
    errStream.setCodec("UTF-8");
    CommandLine line;
    line.arguments = arguments;
    *exitCode = JournalCommand(outStream, errStream).run(line);
    if (err)
        *err = QString::fromUtf8(errBytes);
    return QString::fromUtf8(outBytes);
}

// The rows of a test run on both journals, an SQLite file and the PostgreSQL server.
void addBothJournals()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite file") << false;
    QTest::newRow("postgresql") << true;
}

} // namespace

class tst_Journal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void names_data();
    void names();
    void passwordRefused_data();
    void passwordRefused();
    void cannotOpen_data();
    void cannotOpen();
    void sqliteRoundTrip();
    void threadsAtOnce();
    void postgres();
    void command_data();
    void command();
    void csvReadsBack();
    void claimsAtOnce_data();
    void claimsAtOnce();
    void failedRowComesBack_data();
    void failedRowComesBack();
    void batchRowsKept_data();
    void batchRowsKept();
    void staleClaim_data();
    void staleClaim();
    void releaseCommand_data();
    void releaseCommand();
    void oldJournalMigrated();
    void laterJournalRefused();
    void stationRole();
    void claimOverTime_data();
    void claimOverTime();
    void conflictMarksBoth_data();
    void conflictMarksBoth();
    void deadStationClosed();
    void stationRoleClaims();
    void commandShowsConflict_data();
    void commandShowsConflict();
    void releaseRefusedToStation();

private:
    // The journal's address for the row's database: an SQLite file in the test's folder, or the server,
    // started on first use. Empty when the server is not there (the test is skipped then).
    QString address(bool postgres);
    // Adds the fixture entries out of time order, finishes them and checks everything read back.
    void roundTrip(Journal &journal);
    void fill(Journal &journal);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PostgresServer> server;
};

void tst_Journal::initTestCase()
{
    qputenv("TZ", TestZone);
    tzset();
}

void tst_Journal::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void tst_Journal::names_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");

    QTest::newRow("empty: the working directory's journal.sqlite") << "" << "%1/journal.sqlite";
    QTest::newRow("relative file") << "line/../line2/j.sqlite" << "%1/line2/j.sqlite";
    QTest::newRow("absolute file") << "/srv/journal/j.sqlite" << "/srv/journal/j.sqlite";
    QTest::newRow("server") << "postgresql://stand@db.plant:5433/fleet" << "postgresql://stand@db.plant:5433/fleet";
    QTest::newRow("server, short scheme") << "postgres://stand@db/fleet" << "postgres://stand@db/fleet";
    QTest::newRow("password left out") << "postgresql://stand:Secret1@db/fleet?password=Secret2&sslmode=require"
                                       << "postgresql://stand@db/fleet?sslmode=require";
}

void tst_Journal::names()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    const Journal journal(address);
    QCOMPARE(journal.address(), address);
    QCOMPARE(journal.displayName(), shown.replace(QLatin1String("%1"), QDir::currentPath()));
}

void tst_Journal::passwordRefused_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("in the user part") << "postgresql://stand:Secret1@db.plant/fleet";
    QTest::newRow("empty, in the user part") << "postgresql://stand:@db.plant/fleet";
    QTest::newRow("as a parameter") << "postgres://stand@db.plant/fleet?password=Secret1";
}

void tst_Journal::passwordRefused()
{
    QFETCH(QString, address);
    Journal journal(address);
    QString error;
    QVERIFY(!journal.open(&error));
    QVERIFY2(error.contains(PasswordAdvice) && error.contains(QLatin1String("PGPASSWORD")), qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("Secret1")), qPrintable(error));
    error.clear();
    QCOMPARE(journal.add(entry(QStringLiteral("2025-03-01T09:00:00"), QStringLiteral("KVG100"),
                               QString(JournalResult::Started), 1, QStringLiteral("1")),
                         &error),
             qint64(-1));
    QVERIFY2(error.contains(PasswordAdvice), qPrintable(error));
}

void tst_Journal::cannotOpen_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("folder missing") << "missing/journal.sqlite";
    QTest::newRow("a file where the folder should be") << "plain-file/journal.sqlite";
    QTest::newRow("a folder where the file should be") << "folder";
    QTest::newRow("no server at the socket") << "postgresql://stand@%2Fnonexistent%2Fsocket:5432/fleet";
}

void tst_Journal::cannotOpen()
{
    QFETCH(QString, address);
    QFile plain(QStringLiteral("plain-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));

    Journal journal(address);
    const QString notOpen = QStringLiteral("журнал %1 не открыт: ").arg(journal.displayName());
    QString error;
    QVERIFY(!journal.open(&error));
    QVERIFY2(error.startsWith(notOpen) && error.size() > notOpen.size() + 3, qPrintable(error));
    error.clear();
    QCOMPARE(journal.add(JournalEntry(), &error), qint64(-1));
    QVERIFY2(error.startsWith(notOpen), qPrintable(error));
    error.clear();
    QVERIFY(journal.entries(QDateTime(), QString(), &error).isEmpty());
    QVERIFY2(error.startsWith(notOpen), qPrintable(error));
    QVERIFY(!QFile::exists(QStringLiteral("missing")));
}

void tst_Journal::roundTrip(Journal &journal)
{
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    const QString started(JournalResult::Started);
    QList<JournalEntry> added{
        entry(QStringLiteral("2025-03-02T08:00:00+03:00"), QStringLiteral("KVG100"), started, 3, QStringLiteral("353")),
        entry(QStringLiteral("2025-03-01T09:00:00+03:00"), QStringLiteral("KVG100"), started, 1, QStringLiteral("351")),
        entry(QStringLiteral("2025-03-01T05:30:00Z"), QStringLiteral("KVG200"), started, 2, QStringLiteral("352")),
        entry(QStringLiteral("2025-03-02T09:00:00+03:00"), QStringLiteral("KVG100"), started, 4, QStringLiteral("354")),
    };
    // No table, no place: the empty columns read back empty.
    JournalEntry bare = entry(QStringLiteral("2025-03-03T10:00:00+03:00"), QStringLiteral("KVG200"),
                              QString(JournalResult::Refused), -1, QString());
    bare.place.clear();
    bare.table.clear();
    bare.batch.clear();
    bare.backup.clear();
    bare.error = QStringLiteral("значение APN нарушает правило");
    added.append(bare);
    for (JournalEntry &e : added) {
        e.id = journal.add(e, &error);
        QVERIFY2(e.id > 0, qPrintable(error));
    }

    const struct { int index; QString result; const char *error; } finishes[] = {
        {0, JournalResult::Written, ""},
        {1, JournalResult::Written, ""},
        {2, JournalResult::Failed, "dfutool: нет ответа, код 1"},
        // A write cut short stays as it began.
    };
    for (const auto &f : finishes) {
        JournalEntry &e = added[f.index];
        e.result = f.result;
        e.error = QString::fromUtf8(f.error);
        QVERIFY2(journal.finish(e.id, e.result, e.error, &error), qPrintable(error));
    }
    error.clear();
    QVERIFY(!journal.finish(added.last().id + 1000, QString(JournalResult::Written), QString(), &error));
    QVERIFY2(error.contains(QString::number(added.last().id + 1000)) && error.contains(journal.displayName()),
             qPrintable(error));
    error.clear();

    // Oldest first by time, whatever order they were added in.
    const QList<JournalEntry> all = journal.entries(QDateTime(), QString(), &error);
    const QList<int> timeOrder{2, 1, 0, 3, 4};
    QCOMPARE(all.size(), timeOrder.size());
    for (int i = 0; i < all.size(); ++i) {
        QCOMPARE(all.at(i).id, added.at(timeOrder.at(i)).id);
        compareEntries(all.at(i), added.at(timeOrder.at(i)));
    }
    QCOMPARE(all.first().time.timeSpec(), Qt::LocalTime);

    const QList<qint64> sinceMorning = ids(journal.entries(at(QStringLiteral("2025-03-01T09:00:00+03:00")), QString(), &error));
    QCOMPARE(sinceMorning, (QList<qint64>{added[1].id, added[0].id, added[3].id, added[4].id}));
    const QList<qint64> kvg100 = ids(journal.entries(QDateTime(), QStringLiteral("KVG100"), &error));
    QCOMPARE(kvg100, (QList<qint64>{added[1].id, added[0].id, added[3].id}));
    const QList<qint64> both = ids(journal.entries(at(QStringLiteral("2025-03-02T00:00:00+03:00")), QStringLiteral("KVG200"), &error));
    QCOMPARE(both, QList<qint64>{added[4].id});
    QVERIFY(journal.entries(QDateTime(), QStringLiteral("KVG300"), &error).isEmpty());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Only the written rows count as used: failed, refused and cut-short ones may be written again.
    QCOMPARE(journal.writtenRows(QLatin1String(Batch), &error), (QSet<int>{1, 3}));
    QCOMPARE(journal.writtenKeys(QLatin1String(Batch), &error), (QSet<QString>{QStringLiteral("351"), QStringLiteral("353")}));
    // A batch is its content: the same file name with other rows is another batch.
    QCOMPARE(journal.writtenRows(QStringLiteral("0123abcd"), &error), QSet<int>());
    QCOMPARE(journal.writtenKeys(QLatin1String(TableName), &error), QSet<QString>());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Journal::sqliteRoundTrip()
{
    {
        Journal journal;
        roundTrip(journal);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(QFile::exists(QStringLiteral("journal.sqlite")));
    // Another program opening the same file later sees the same entries.
    Journal again(QDir::current().absoluteFilePath(QStringLiteral("journal.sqlite")));
    QString error;
    QCOMPARE(again.entries(QDateTime(), QString(), &error).size(), 5);
    QCOMPARE(again.writtenRows(QLatin1String(Batch), &error), (QSet<int>{1, 3}));
}

void tst_Journal::threadsAtOnce()
{
    const int threads = 6;
    const int count = 20;
    Journal journal(QStringLiteral("shared.sqlite"));
    // A second program on the same file: its connections are others again.
    Journal other(QStringLiteral("shared.sqlite"));
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    QStringList errors;
    std::unique_ptr<QThread> second(QThread::create([&other, &errors] {
        errors += addFromThreads(other, 2, count, QStringLiteral("other"));
    }));
    second->start();
    const QStringList mine = addFromThreads(journal, threads, count, QStringLiteral("mine"));
    second->wait();
    QVERIFY2(mine.isEmpty() && errors.isEmpty(), qPrintable((mine + errors).join(QLatin1Char('\n'))));

    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QSet<QString> places;
    QSet<qint64> idSet;
    for (const JournalEntry &e : entries) {
        places.insert(e.model + QLatin1Char(' ') + e.place);
        idSet.insert(e.id);
    }
    QCOMPARE(entries.size(), (threads + 2) * count);
    QCOMPARE(places.size(), entries.size());
    QCOMPARE(idSet.size(), entries.size());
    QCOMPARE(journal.entries(QDateTime(), QStringLiteral("other"), &error).size(), 2 * count);
}

void tst_Journal::postgres()
{
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    PostgresServer server;
    QVERIFY2(server.start(&why), qPrintable(why));

    Journal journal(server.journalAddress());
    QCOMPARE(journal.displayName(), server.journalAddress());
    roundTrip(journal);
    if (QTest::currentTestFailed())
        return;
    const QStringList errors = addFromThreads(journal, 4, 10, QStringLiteral("threads"));
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QString error;
    QCOMPARE(journal.entries(QDateTime(), QStringLiteral("threads"), &error).size(), 40);

    // The server restarted under a running station: the connection it lost is made again.
    QVERIFY2(server.restart(&why), qPrintable(why));
    const JournalEntry later = entry(QStringLiteral("2025-03-04T10:00:00+03:00"), QStringLiteral("KVG100"),
                                     QString(JournalResult::Written), 5, QStringLiteral("355"));
    // The dead connection is made again inside the call: nothing fails.
    const qint64 id = journal.add(later, &error);
    QVERIFY2(id > 0, qPrintable(error));
    error.clear();

    // The socket folder given as a parameter, as libpq also reads it.
    Journal byParameter(QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
                            .arg(server.database(), server.socketDir())
                            .arg(server.port())
                            .arg(server.user()));
    QCOMPARE(byParameter.writtenRows(QLatin1String(Batch), &error), (QSet<int>{1, 3, 5}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Journal::fill(Journal &journal)
{
    QString error;
    JournalEntry first = entry(QStringLiteral("2025-03-01T09:00:00+03:00"), QStringLiteral("KVG100"),
                               QString(JournalResult::Written), 1, QStringLiteral("351"));
    JournalEntry second = entry(QStringLiteral("2025-03-02T10:15:30+03:00"), QStringLiteral("KVG200"),
                                QString(JournalResult::Failed), -1, QString());
    second.host = QStringLiteral("stand-2");
    second.user = QStringLiteral("petr");
    second.source = QString(JournalSource::Companion);
    second.place.clear();
    second.table.clear();
    second.batch.clear();
    second.backup.clear();
    second.changes = QStringLiteral("APN: \"m2m\" → \"iot\"");
    second.error = QStringLiteral("dfutool: \"нет ответа\", код 1");
    for (const JournalEntry &e : {first, second})
        QVERIFY2(journal.add(e, &error) > 0, qPrintable(error));
}

void tst_Journal::command_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The source and result texts as the program's constants make them.
    const QString station(JournalSource::Station);
    const QString companion(JournalSource::Companion);
    const QString written(JournalResult::Written);
    const QString failed(JournalResult::Failed);
    const QString firstLine = QStringLiteral("2025-03-01 09:00:00 +03:00  stand-1  ivan  ") + station
        + QStringLiteral("  usb:001:004  KVG100  IMEI=351; Серийный номер=7  ") + written
        + QStringLiteral("  резервная копия backup/KVG100-20250301-090000.sdp  таблица kvg100-fleet.csv, строка 1, ключ 351"
                         "  партия 5f1c0a9e2b7d\n"
                         "    APN: \"internet\" → \"m2m\"\n"
                         "    PIN: *** → ***\n");
    const QString secondLine = QStringLiteral("2025-03-02 10:15:30 +03:00  stand-2  petr  ") + companion
        + QStringLiteral("  -  KVG200  IMEI=; Серийный номер=7  ") + failed
        + QStringLiteral(": dfutool: \"нет ответа\", код 1\n"
                         "    APN: \"m2m\" → \"iot\"\n");
    const QString csvHeader = QStringLiteral("id,time,host,user,source,place,model,modem,changes,backup,result,error,"
                                             "table,row,key,batch,port,port name,pid,conflict\r\n");
    // The entries were added by this process: socket and conflict empty, the pid its own.
    const QString csvEnd = QStringLiteral(",,,%1,\r\n").arg(QCoreApplication::applicationPid());
    // A field with ';' is quoted too: spreadsheets split at either separator.
    const QString firstCsv = QStringLiteral("1,2025-03-01T09:00:00+03:00,stand-1,ivan,") + station
        + QStringLiteral(",usb:001:004,KVG100,\"IMEI=351; Серийный номер=7\","
                         "\"APN: \"\"internet\"\" → \"\"m2m\"\"\nPIN: *** → ***\",backup/KVG100-20250301-090000.sdp,")
        + written + QStringLiteral(",,kvg100-fleet.csv,1,351,") + QLatin1String(Batch) + csvEnd;
    const QString secondCsv = QStringLiteral("2,2025-03-02T10:15:30+03:00,stand-2,petr,") + companion
        + QStringLiteral(",,KVG200,\"IMEI=; Серийный номер=7\",\"APN: \"\"m2m\"\" → \"\"iot\"\"\",,") + failed
        + QStringLiteral(",\"dfutool: \"\"нет ответа\"\", код 1\",,,,") + csvEnd;
    const QStringList journal{QStringLiteral("--journal"), QStringLiteral("j.sqlite")};

    QTest::newRow("text") << journal << 0 << firstLine + secondLine << "";
    QTest::newRow("csv") << journal + QStringList{"--csv"} << 0 << csvHeader + firstCsv + secondCsv << "";
    QTest::newRow("since a day") << journal + QStringList{"--since", "2025-03-02"} << 0 << secondLine << "";
    QTest::newRow("since a minute, none")
        << journal + QStringList{"--since", "2025-03-02T10:16"} << 0 << "" << "";
    QTest::newRow("since a second") << journal + QStringList{"--since", "2025-03-02T10:15:30"} << 0 << secondLine << "";
    QTest::newRow("one model, csv") << journal + QStringList{"--model", "KVG100", "--csv"} << 0
                                    << csvHeader + firstCsv << "";
    QTest::newRow("the last --journal counts")
        << QStringList{"--journal", "elsewhere.sqlite"} + journal << 0 << firstLine + secondLine << "";
    QTest::newRow("bad date") << journal + QStringList{"--since", "02.03.2025"} << 2 << "" << "--since needs a date";
    QTest::newRow("date missing") << journal + QStringList{"--since"} << 2 << "" << "--since needs a date";
    QTest::newRow("unknown argument") << journal + QStringList{"--json"} << 2 << "" << "unknown argument --json";
    QTest::newRow("no journal file") << QStringList{"--journal", "none.sqlite"} << 2 << "" << "none.sqlite: no journal there";
    QTest::newRow("password in the address")
        << QStringList{"--journal", "postgresql://u:p@db/fleet"} << 2 << "" << "~/.pgpass";
}

void tst_Journal::command()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    {
        Journal journal(QStringLiteral("j.sqlite"));
        fill(journal);
    }

    QByteArray outBytes;
    QByteArray errBytes;
    QTextStream outStream(&outBytes);
    QTextStream errStream(&errBytes);
    outStream.setCodec("UTF-8");
    errStream.setCodec("UTF-8");
    CommandLine line;
    line.arguments = arguments;
    QCOMPARE(JournalCommand(outStream, errStream).run(line), exitCode);
    QCOMPARE(QString::fromUtf8(outBytes), out);
    if (err.isEmpty())
        QCOMPARE(QString::fromUtf8(errBytes), QString());
    else
        QVERIFY2(QString::fromUtf8(errBytes).startsWith(QLatin1String("setupdevice-tool: "))
                     && QString::fromUtf8(errBytes).contains(err),
                 errBytes.constData());
    // Reading a journal that is not there leaves none behind.
    QVERIFY(!QFile::exists(QStringLiteral("none.sqlite")));
}

QString tst_Journal::address(bool postgres)
{
    if (!postgres)
        return dir->filePath(QStringLiteral("claims.sqlite"));
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        return QString();
    // A server of its own for each test: no claim or entry of another test is in it.
    server.reset(new PostgresServer);
    if (!server->start(&why)) {
        qWarning("%s", qPrintable(why));
        return QString();
    }
    return server->journalAddress();
}

// The journal's own fields, read back from the CSV by the table reader the program uses.
void tst_Journal::csvReadsBack()
{
    JournalEntry odd = entry(QStringLiteral("2025-03-01T09:00:00+03:00"), QStringLiteral("KVG100"),
                             QString(JournalResult::Failed), 2, QStringLiteral("SN;1,2"));
    odd.error = QStringLiteral("сервер: ошибка; код 7, \"повтор\"\nвторая строка");
    {
        Journal journal(QStringLiteral("j.sqlite"));
        QString error;
        QVERIFY2(journal.add(odd, &error) > 0, qPrintable(error));
    }
    int code = -1;
    const QString csv = runCommand({QStringLiteral("--journal"), QStringLiteral("j.sqlite"), QStringLiteral("--csv")}, &code);
    QCOMPARE(code, 0);
    int pos = 0;
    int line = 1;
    QStringList header;
    QStringList record;
    QString error;
    QVERIFY2(CsvTable::readRecord(csv, &pos, &line, CsvTable::Comma, &header, &error), qPrintable(error));
    QCOMPARE(header, JournalSchema::titles() << QStringLiteral("conflict"));
    QVERIFY2(CsvTable::readRecord(csv, &pos, &line, CsvTable::Comma, &record, &error), qPrintable(error));
    QCOMPARE(pos, csv.size());
    const auto field = [&](const char *title) { return record.value(header.indexOf(QLatin1String(title))); };
    QCOMPARE(field("key"), odd.key);
    QCOMPARE(field("modem"), odd.modem);
    QCOMPARE(field("error"), odd.error);
    QCOMPARE(field("changes"), odd.changes);
    QCOMPARE(field("row"), QStringLiteral("2"));
    QCOMPARE(QDateTime::fromString(field("time"), Qt::ISODate), odd.time);
}

void tst_Journal::claimsAtOnce_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("keyed");

    QTest::newRow("sqlite file, rows in order") << false << false;
    QTest::newRow("sqlite file, keys") << false << true;
    QTest::newRow("postgresql, rows in order") << true << false;
    QTest::newRow("postgresql, keys") << true << true;
}

// Five stations, each with its own journal connection, on one fresh journal at once: they make its schema
// together, and every row goes into exactly one modem, the one that failed too.
void tst_Journal::claimsAtOnce()
{
    QFETCH(bool, postgres);
    QFETCH(bool, keyed);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const int stations = 5;
    const int rows = 15;
    const QString batch = QString::fromLatin1(Batch);
    std::vector<QList<int>> written(stations);
    std::vector<QStringList> errors(stations);
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < stations; ++t) {
        workers.emplace_back(QThread::create([&, t] {
            Journal journal(journalAddress);
            QString error;
            bool failOne = t == 0;
            const auto serve = [&](const JournalClaim &claim) {
                // The first station's first write fails: its row goes back to the others.
                const bool fails = failOne;
                failOne = false;
                if (!writeRow(journal, claim, QString(fails ? JournalResult::Failed : JournalResult::Written), &error))
                    errors[size_t(t)] << error;
                else if (!fails)
                    written[size_t(t)] << claim.row;
            };
            for (int pass = 0; pass < (keyed ? 2 : 1); ++pass) {
                for (int i = 0; i < rows * 2; ++i) {
                    JournalClaim claim;
                    QString detail;
                    Journal::ClaimStatus status;
                    if (keyed) {
                        // Every station tries every key, each from another one on.
                        const int row = (i + t * 3) % rows + 1;
                        status = journal.claim(batch, row, QStringLiteral("SN-%1").arg(row), false, &claim, &detail);
                    } else {
                        status = journal.claimNext(batch, rows, &claim, &detail);
                    }
                    if (status == Journal::Claimed)
                        serve(claim);
                    else if (status == Journal::Unavailable)
                        errors[size_t(t)] << detail;
                    else if (status == Journal::Exhausted)
                        break;
                }
            }
        }));
    }
    for (auto &worker : workers)
        worker->start();
    QList<int> all;
    QStringList allErrors;
    for (size_t t = 0; t < workers.size(); ++t) {
        QVERIFY(workers[t]->wait(240000));
        all += written[t];
        allErrors += errors[t];
    }
    QVERIFY2(allErrors.isEmpty(), qPrintable(allErrors.join(QLatin1Char('\n'))));
    std::sort(all.begin(), all.end());
    QList<int> once;
    for (int row = 1; row <= rows; ++row)
        once << row;
    // The failed row was written later by someone, and no row twice.
    QCOMPARE(all, once);
    Journal journal(journalAddress);
    QString error;
    QCOMPARE(journal.writtenRows(batch, &error).size(), rows);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Journal::failedRowComesBack_data()
{
    addBothJournals();
}

// Rows in order across a restart: the failed row is handed out first, the written one never again, and a
// batch with other rows under the same file name starts from its own first row.
void tst_Journal::failedRowComesBack()
{
    QFETCH(bool, postgres);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const QString batch = QString::fromLatin1(Batch);
    QString error;
    QString detail;
    {
        Journal before(journalAddress);
        JournalClaim first;
        JournalClaim second;
        QCOMPARE(before.claimNext(batch, 3, &first, &detail), Journal::Claimed);
        QCOMPARE(before.claimNext(batch, 3, &second, &detail), Journal::Claimed);
        QCOMPARE(QList<int>({first.row, second.row}), QList<int>({1, 2}));
        QVERIFY2(writeRow(before, first, QString(JournalResult::Failed), &error), qPrintable(error));
        QVERIFY2(writeRow(before, second, QString(JournalResult::Written), &error), qPrintable(error));
    }
    Journal after(journalAddress);
    JournalClaim claim;
    QCOMPARE(after.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 1);
    QCOMPARE(after.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 3);
    QCOMPARE(after.claimNext(batch, 3, &claim, &detail), Journal::Exhausted);
    // A refusal gives its row back as well.
    QVERIFY2(after.releaseClaim(claim, &error), qPrintable(error));
    QCOMPARE(after.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 3);
    QCOMPARE(after.claimNext(QStringLiteral("another-batch"), 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 1);
}

void tst_Journal::batchRowsKept_data()
{
    addBothJournals();
}

// A batch's rows are kept once, many to a statement; the batch last recorded under a file name with rows
// written or claimed is found with its counts, and with its rows when it is not the one about to start.
void tst_Journal::batchRowsKept()
{
    QFETCH(bool, postgres);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const QString first = QStringLiteral("first-batch");
    const QString second = QStringLiteral("second-batch");
    const QString starting = QStringLiteral("starting-batch");
    const QString name = QLatin1String(TableName);
    // More rows than one statement sends or reads, and not a whole number of statements.
    const int rows = 25000;
    QStringList digests;
    for (int row = 0; row <= rows; ++row)
        digests << QStringLiteral("digest-%1").arg(row);
    QString error;
    QString detail;
    Journal journal(journalAddress);
    QVERIFY2(journal.addBatch(first, name, rows, &error), qPrintable(error));
    QVERIFY2(journal.addBatchRows(first, digests, &error), qPrintable(error));
    // Kept once: the rows of a later start change nothing.
    QStringList edited = digests;
    edited[7] = QStringLiteral("edited");
    QVERIFY2(journal.addBatchRows(first, edited, &error), qPrintable(error));
    // Recorded, but nothing written or claimed.
    QVERIFY(!journal.lastWrittenBatch(name, starting, &error).isValid());
    QVERIFY2(error.isEmpty(), qPrintable(error));

    JournalClaim claim;
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(journal.claimNext(first, rows, &claim, &detail), Journal::Claimed);
        QVERIFY2(writeRow(journal, claim, QString(JournalResult::Written), &error), qPrintable(error));
    }
    QCOMPARE(journal.claimNext(first, rows, &claim, &detail), Journal::Claimed);
    Journal::WrittenBatch found = journal.lastWrittenBatch(name, starting, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(found.batch, first);
    QCOMPARE(found.rowCount, rows);
    QCOMPARE(found.written, 2);
    QCOMPARE(found.claimed, 1);
    QVERIFY(found.since.isValid());
    QCOMPARE(found.digests, digests);
    // The batch starting is that one: nothing to compare.
    found = journal.lastWrittenBatch(name, first, &error);
    QCOMPARE(found.batch, first);
    QVERIFY(found.digests.isEmpty());
    QVERIFY(!journal.lastWrittenBatch(QStringLiteral("other.csv"), starting, &error).isValid());

    // A later batch under the name counts once a row of it is written; its rows never kept, it has none to
    // compare.
    QVERIFY2(journal.addBatch(second, name, 2, &error), qPrintable(error));
    QCOMPARE(journal.lastWrittenBatch(name, starting, &error).batch, first);
    QCOMPARE(journal.claimNext(second, 2, &claim, &detail), Journal::Claimed);
    QVERIFY2(writeRow(journal, claim, QString(JournalResult::Written), &error), qPrintable(error));
    found = journal.lastWrittenBatch(name, starting, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(found.batch, second);
    QCOMPARE(found.written, 1);
    QCOMPARE(found.claimed, 0);
    QVERIFY(found.digests.isEmpty());
}

void tst_Journal::staleClaim_data()
{
    addBothJournals();
}

// A station that died holds its row until the time-out; then another takes it over, and the dead one's
// claim, should it come back, ends nothing of the new holder's.
void tst_Journal::staleClaim()
{
    QFETCH(bool, postgres);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const QString batch = QString::fromLatin1(Batch);
    const QString key = QStringLiteral("SN-2");
    QString detail;
    QString error;
    Journal dead(journalAddress);
    JournalClaim lost;
    QCOMPARE(dead.claim(batch, 2, key, false, &lost, &detail), Journal::Claimed);
    QCOMPARE(lost.host, Journal::hostName());

    Journal alive(journalAddress);
    JournalClaim claim;
    QCOMPARE(alive.claim(batch, 2, key, false, &claim, &detail), Journal::Held);
    QVERIFY2(detail.contains(Journal::hostName()), qPrintable(detail));
    // With reuse too: reuse is about rows written, not rows being written.
    QCOMPARE(alive.claim(batch, 2, key, true, &claim, &detail), Journal::Held);

    // Every claim is older than a time-out in the past.
    alive.setClaimTimeout(-60);
    QCOMPARE(alive.claim(batch, 2, key, false, &claim, &detail), Journal::Claimed);
    QVERIFY(claim.token != lost.token);
    QVERIFY2(dead.releaseClaim(lost, &error), qPrintable(error));
    Journal third(journalAddress);
    JournalClaim none;
    QCOMPARE(third.claim(batch, 2, key, false, &none, &detail), Journal::Held);

    // What a release names: the stale claims, and those only.
    QVERIFY(third.releaseClaims(QString(), QString(), &error).isEmpty());
    third.setClaimTimeout(-60);
    const QList<JournalClaim> released = third.releaseClaims(QString(), QString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(released.size(), 1);
    QCOMPARE(released.first().row, 2);
    QCOMPARE(released.first().key, key);
    QCOMPARE(released.first().pid, QCoreApplication::applicationPid());
    third.setClaimTimeout(Journal::ClaimTimeoutS);
    QCOMPARE(third.claim(batch, 2, key, false, &none, &detail), Journal::Claimed);
}

void tst_Journal::releaseCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("left");

    const QString prefix = QString::fromLatin1(Batch).left(10);
    const QString claimed = QStringLiteral(", held by %1 pid %2 since ").arg(Journal::hostName())
                                    .arg(QCoreApplication::applicationPid());
    QTest::newRow("a key of a batch")
        << QStringList{"--release", "SN-7", "--batch", prefix} << 0
        << "released: batch 5f1c0a9e2b7d row 7 key SN-7" + claimed << 1;
    QTest::newRow("a row by its number") << QStringList{"--release", "3", "--batch", prefix} << 0
                                          << "released: batch 5f1c0a9e2b7d row 3" + claimed << 1;
    QTest::newRow("another batch") << QStringList{"--release", "3", "--batch", "0000"} << 0
                                   << "no claim on 3 in that batch; nothing released" << 2;
    QTest::newRow("claims still fresh") << QStringList{"--release"} << 0
                                        << "no claim has gone 10 minutes without renewal; nothing released" << 2;
    QTest::newRow("a row without its table") << QStringList{"--release", "3"} << 2 << "" << 2;
}

void tst_Journal::releaseCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(int, left);
    const QString batch = QString::fromLatin1(Batch);
    QString detail;
    {
        Journal journal(QStringLiteral("j.sqlite"));
        JournalClaim claim;
        QCOMPARE(journal.claim(batch, 3, QString(), false, &claim, &detail), Journal::Claimed);
        QCOMPARE(journal.claim(batch, 7, QStringLiteral("SN-7"), false, &claim, &detail), Journal::Claimed);
    }
    int code = -1;
    const QString printed = runCommand(QStringList{"--journal", "j.sqlite"} + arguments, &code);
    QCOMPARE(code, exitCode);
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
    // What is left claimed is refused to another station.
    Journal journal(QStringLiteral("j.sqlite"));
    int held = 0;
    for (const auto &[row, key] : {std::make_pair(3, QString()), std::make_pair(7, QStringLiteral("SN-7"))}) {
        JournalClaim claim;
        held += journal.claim(batch, row, key, false, &claim, &detail) == Journal::Held ? 1 : 0;
    }
    QCOMPARE(held, left);
}

// A journal the program made before it kept a version: its entries stay, it gains what the claims need,
// and several programs opening it at once migrate it once.
void tst_Journal::oldJournalMigrated()
{
    const QString path = dir->filePath(QStringLiteral("old.sqlite"));
    QVERIFY(QFile::copy(QStringLiteral(SD_TESTDATA "/journal/journal-v1.sqlite"), path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    std::vector<QString> errors(4);
    std::vector<std::unique_ptr<QThread>> workers;
    for (size_t t = 0; t < errors.size(); ++t) {
        workers.emplace_back(QThread::create([&path, &errors, t] {
            Journal journal(path);
            journal.open(&errors[t]);
        }));
    }
    for (auto &worker : workers)
        worker->start();
    for (size_t t = 0; t < workers.size(); ++t) {
        QVERIFY(workers[t]->wait(120000));
        QVERIFY2(errors[t].isEmpty(), qPrintable(errors[t]));
    }

    Journal journal(path);
    QString error;
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList seen;
    for (const JournalEntry &e : entries)
        seen << QStringLiteral("%1 %2 %3 batch=%4").arg(e.key, e.result, e.table, e.batch);
    QCOMPARE(seen, (QStringList{QStringLiteral("SN-0001 записан serials.csv batch="),
                                QStringLiteral("SN-0002 ошибка serials.csv batch="),
                                QStringLiteral("SN-0003 начата serials.csv batch=")}));
    QCOMPARE(entries.first().time, at(QStringLiteral("2025-03-01T09:00:00+03:00")));
    QCOMPARE(entries.at(1).error, QStringLiteral("не записан: модем отключён во время записи"));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT version FROM schema_version")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), JournalSchema::Latest);
        QVERIFY(!query.next());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));

    // The new parts work on it, and the old entries keep their ids.
    JournalClaim claim;
    QString detail;
    QCOMPARE(journal.claim(QString::fromLatin1(Batch), 1, QStringLiteral("SN-0001"), false, &claim, &detail),
             Journal::Claimed);
    QVERIFY2(writeRow(journal, claim, QString(JournalResult::Written), &error), qPrintable(error));
    QCOMPARE(journal.entries(QDateTime(), QString(), &error).last().id, qint64(4));
}

void tst_Journal::laterJournalRefused()
{
    const QString path = dir->filePath(QStringLiteral("later.sqlite"));
    {
        Journal journal(path);
        QString error;
        QVERIFY2(journal.open(&error), qPrintable(error));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("later"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("later"));
    Journal journal(path);
    QString error;
    QVERIFY(!journal.open(&error));
    QVERIFY2(error.contains(QLatin1String("99")), qPrintable(error));
}

// A station logs in under the role the SQL file makes: it does its work, and cannot rewrite what was done.
void tst_Journal::stationRole()
{
    const QString owner = address(true);
    if (owner.isEmpty())
        QSKIP("no PostgreSQL server");
    QString error;
    const QString login = server->stationAddress(QStringLiteral("line1"), &error);
    QVERIFY2(!login.isEmpty(), qPrintable(error));
    Journal station(login);
    QVERIFY2(station.addBatch(QString::fromLatin1(Batch), QLatin1String(TableName), 3, &error), qPrintable(error));
    JournalClaim claim;
    QString detail;
    QCOMPARE(station.claim(QString::fromLatin1(Batch), 1, QString(), false, &claim, &detail), Journal::Claimed);
    QVERIFY2(writeRow(station, claim, QString(JournalResult::Written), &error), qPrintable(error));
    JournalEntry refusal;
    refusal.result = QString(JournalResult::Refused);
    QVERIFY2(station.add(refusal, &error) > 0, qPrintable(error));
    const qint64 id = station.entries(QDateTime(), QString(), &error).first().id;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("line1"));
    db.setHostName(server->socketDir());
    db.setPort(server->port());
    db.setUserName(QStringLiteral("line1"));
    db.setDatabaseName(server->database());
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    {
        QSqlQuery query(db);
        const QString idText = QString::number(id);
        QVERIFY(!query.exec(QStringLiteral("DELETE FROM journal WHERE id = ") + idText));
        QVERIFY(!query.exec(QStringLiteral("UPDATE journal SET model = 'X' WHERE id = ") + idText));
        QVERIFY(!query.exec(QStringLiteral("INSERT INTO journal (time, result) VALUES ('2025', 'записан')")));
        QVERIFY(!query.exec(QStringLiteral("DROP TABLE claims")));
        // A finished entry is out of the station's reach: the update finds nothing to change.
        QVERIFY2(query.exec(QStringLiteral("UPDATE journal SET result = 'ошибка' WHERE id = ") + idText),
                 qPrintable(query.lastError().text()));
        QCOMPARE(query.numRowsAffected(), 0);
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("line1"));
    Journal check(owner);
    const QList<JournalEntry> entries = check.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first().result, QString(JournalResult::Written));
    QCOMPARE(entries.first().model, QString());
}

void tst_Journal::claimOverTime_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("renewed");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("expected");

    for (const bool postgres : {false, true}) {
        const QString where = postgres ? QStringLiteral(", postgresql") : QStringLiteral(", sqlite file");
        QTest::newRow(qPrintable("left past the time-out: taken over" + where))
            << postgres << false << false << int(Journal::Claimed);
        QTest::newRow(qPrintable("renewed within it: held" + where)) << postgres << true << false << int(Journal::Held);
        QTest::newRow(qPrintable("its write started: held" + where)) << postgres << false << true << int(Journal::Held);
    }
}

// A claim lives from its last renewal, and one whose write has started (its result may be on its way) is not
// taken over at all; the clock is stepped, not waited for.
void tst_Journal::claimOverTime()
{
    QFETCH(bool, postgres);
    QFETCH(bool, renewed);
    QFETCH(bool, started);
    QFETCH(int, expected);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const auto back = qScopeGuard([] { Clock::setShift(0); });
    const QString batch = QString::fromLatin1(Batch);
    QString detail;
    QString error;
    Journal first(journalAddress);
    JournalClaim held;
    QCOMPARE(first.claimNext(batch, 3, &held, &detail), Journal::Claimed);
    if (started) {
        JournalEntry e;
        e.result = QString(JournalResult::Started);
        e.batch = batch;
        e.row = held.row;
        QVERIFY2(first.add(e, &error) > 0, qPrintable(error));
    }
    Clock::setShift(Journal::ClaimTimeoutS - 100);
    if (renewed)
        QVERIFY2(first.renewClaims({held.token}, &error), qPrintable(error));
    Clock::setShift(2 * Journal::ClaimTimeoutS - 150);
    Journal second(journalAddress);
    JournalClaim claim;
    QCOMPARE(int(second.claim(batch, held.row, QString(), false, &claim, &detail)), expected);
    // Rows in order pass the row over, held by the first or just taken over by the second.
    QCOMPARE(second.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, held.row + 1);
}

void tst_Journal::conflictMarksBoth_data()
{
    addBothJournals();
}

// A row given back while its write's result was on its way is written into another modem; the late result
// then marks both entries as a conflict naming both modems, and the row counts once.
void tst_Journal::conflictMarksBoth()
{
    QFETCH(bool, postgres);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const QString batch = QString::fromLatin1(Batch);
    QString detail;
    QString error;
    Journal journal(journalAddress);
    const auto started = [&](const JournalClaim &claim, const QString &place, const QString &modem) {
        JournalEntry e;
        e.result = QString(JournalResult::Started);
        e.batch = batch;
        e.row = claim.row;
        e.place = place;
        e.port = QStringLiteral("1-2");
        e.modem = modem;
        return journal.add(e, &error);
    };
    JournalClaim late;
    late.modem = QStringLiteral("Серийный номер=A-1");
    QCOMPARE(journal.claimNext(batch, 2, &late, &detail), Journal::Claimed);
    const qint64 lateId = started(late, QStringLiteral("usb:001:004"), late.modem);
    QVERIFY2(lateId > 0, qPrintable(error));
    // Given back by hand: its entry is closed, since nobody knows what its modem holds.
    const QList<JournalClaim> released = journal.releaseClaims(batch.left(8), QStringLiteral("1"), &error);
    QCOMPARE(released.size(), 1);
    QCOMPARE(released.first().modem, late.modem);
    QCOMPARE(journal.entries(QDateTime(), QString(), &error).first().result, QString(JournalResult::Interrupted));

    JournalClaim other;
    QCOMPARE(journal.claimNext(batch, 2, &other, &detail), Journal::Claimed);
    QCOMPARE(other.row, late.row);
    const qint64 otherId = started(other, QStringLiteral("usb:002:009"), QStringLiteral("Серийный номер=B-7"));
    QString conflict;
    QVERIFY2(journal.finishClaim(otherId, QString(JournalResult::Written), QString(), other, &error, &conflict),
             qPrintable(error));
    QVERIFY(conflict.isEmpty());
    QVERIFY2(journal.finishClaim(lateId, QString(JournalResult::Written), QString(), late, &error, &conflict),
             qPrintable(error));
    for (const QString &named : {QStringLiteral("usb:001:004"), QStringLiteral("A-1"), QStringLiteral("usb:002:009"),
                                 QStringLiteral("B-7")})
        QVERIFY2(conflict.contains(named), qPrintable(conflict + QLatin1Char(' ') + named));

    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).result, QString(JournalResult::Conflict));
    QCOMPARE(entries.at(0).conflict, conflict);
    QCOMPARE(entries.at(1).result, QString(JournalResult::Written));
    QCOMPARE(entries.at(1).conflict, conflict);
    QCOMPARE(journal.writtenRows(batch, &error), QSet<int>{late.row});
    QCOMPARE(journal.claimNext(batch, 2, &other, &detail), Journal::Claimed);
    QCOMPARE(other.row, late.row + 1);
}

// At its start a station closes the entries its dead predecessors on this host left started, and gives back
// their rows; a living program's entries stay as they are.
void tst_Journal::deadStationClosed()
{
    const QString path = dir->filePath(QStringLiteral("dead.sqlite"));
    const QString batch = QString::fromLatin1(Batch);
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QProcess living;
    living.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(living.waitForStarted());
    const auto stopLiving = qScopeGuard([&living] {
        living.kill();
        living.waitForFinished();
    });
    QTest::qWait(1100);  // the entries begin after the living process did, to the second

    Journal journal(path);
    QString error;
    QString detail;
    QList<qint64> ids;
    for (const qint64 pid : {gonePid, qint64(living.processId())}) {
        JournalClaim claim;
        QCOMPARE(journal.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
        JournalEntry e;
        e.source = QString(JournalSource::Station);
        e.host = Journal::hostName();
        e.result = QString(JournalResult::Started);
        e.place = QStringLiteral("usb:001:0%1").arg(ids.size() + 4);
        e.batch = batch;
        e.row = claim.row;
        e.pid = pid;
        ids << journal.add(e, &error);
        QVERIFY2(ids.last() > 0, qPrintable(error));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pid"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("UPDATE claims SET pid = %1 WHERE token = '%2'").arg(pid).arg(claim.token)));
        query.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("pid"));
    }

    const QList<JournalEntry> closed = journal.closeInterrupted(QString(JournalSource::Station), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().id, ids.first());
    QCOMPARE(closed.first().place, QStringLiteral("usb:001:04"));
    QVERIFY(closed.first().error.contains(QString::number(gonePid)));
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.at(0).result, QString(JournalResult::Interrupted));
    QCOMPARE(entries.at(1).result, QString(JournalResult::Started));
    // The dead one's row is handed out again; the living one's is not.
    JournalClaim claim;
    QCOMPARE(journal.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 1);
    QCOMPARE(journal.claimNext(batch, 3, &claim, &detail), Journal::Claimed);
    QCOMPARE(claim.row, 3);
    QVERIFY(journal.closeInterrupted(QString(JournalSource::Station), &error).isEmpty());
}

// Under the station role a login renews and gives back its own claims, and cannot give back another's
// living one; the journal's owner can.
void tst_Journal::stationRoleClaims()
{
    const QString owner = address(true);
    if (owner.isEmpty())
        QSKIP("no PostgreSQL server");
    QString error;
    QString detail;
    const QString first = server->stationAddress(QStringLiteral("line1"), &error);
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    const QString second = server->stationAddress(QStringLiteral("line2"), &error);
    QVERIFY2(!second.isEmpty(), qPrintable(error));
    const QString batch = QString::fromLatin1(Batch);
    Journal one(first);
    JournalClaim claim;
    QCOMPARE(one.claim(batch, 1, QStringLiteral("SN-1"), false, &claim, &detail), Journal::Claimed);
    QVERIFY2(one.renewClaims({claim.token}, &error), qPrintable(error));

    Journal two(second);
    QVERIFY(two.releaseClaims(batch.left(8), QStringLiteral("SN-1"), &error).isEmpty());
    QVERIFY2(error.contains(QString::fromUtf8("владелец")), qPrintable(error));
    // Stepped past the time-out on the station's side, the server's clock still says the claim is fresh.
    {
        const auto back = qScopeGuard([] { Clock::setShift(0); });
        Clock::setShift(2 * Journal::ClaimTimeoutS);
        JournalClaim none;
        QCOMPARE(two.claim(batch, 1, QStringLiteral("SN-1"), false, &none, &detail), Journal::Held);
    }
    Journal admin(owner);
    error.clear();
    QCOMPARE(admin.releaseClaims(batch.left(8), QStringLiteral("SN-1"), &error).size(), 1);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(two.claim(batch, 1, QStringLiteral("SN-1"), false, &claim, &detail), Journal::Claimed);
    QVERIFY2(two.releaseClaim(claim, &error), qPrintable(error));
}

void tst_Journal::commandShowsConflict_data()
{
    addBothJournals();
}

// A row given back by hand while its modem was being written goes into another modem, and the first result
// arrives late: the release names the first modem and its entry closed, and the listing shows each entry's
// socket and the conflict in both, as text and as CSV.
void tst_Journal::commandShowsConflict()
{
    QFETCH(bool, postgres);
    const QString journalAddress = address(postgres);
    if (journalAddress.isEmpty())
        QSKIP("no PostgreSQL server");
    const QString batch = QString::fromLatin1(Batch);
    QString detail;
    QString error;
    Journal journal(journalAddress);
    const auto started = [&](const JournalClaim &claim, const QString &place, const QString &portName) {
        JournalEntry e;
        e.source = QString(JournalSource::Station);
        e.result = QString(JournalResult::Started);
        e.table = QLatin1String(TableName);
        e.batch = batch;
        e.row = claim.row;
        e.place = place;
        e.port = claim.port;
        e.portName = portName;
        e.modem = claim.modem;
        return journal.add(e, &error);
    };
    JournalClaim late;
    late.modem = QStringLiteral("Серийный номер=A-1");
    late.port = QStringLiteral("1-2.3");
    QCOMPARE(journal.claimNext(batch, 2, &late, &detail), Journal::Claimed);
    const qint64 lateId = started(late, QStringLiteral("usb:001:004"), QStringLiteral("Гнездо 2"));
    QVERIFY2(lateId > 0, qPrintable(error));

    int code = -1;
    QString err;
    const QString released = runCommand({QStringLiteral("--journal"), journalAddress, QStringLiteral("--release"),
                                         QStringLiteral("1"), QStringLiteral("--batch"), batch.left(8)},
                                        &code, &err);
    QCOMPARE(code, 0);
    QCOMPARE(err, QString());
    QVERIFY2(released.endsWith(QStringLiteral("\n    modem Серийный номер=A-1, socket 1-2.3\n"
                                              "    entry %1 closed as \"прервана\": the modem may be half written\n")
                                       .arg(lateId)),
             qPrintable(released));

    JournalClaim other;
    other.modem = QStringLiteral("Серийный номер=B-7");
    other.port = QStringLiteral("1-2.4");
    QCOMPARE(journal.claimNext(batch, 2, &other, &detail), Journal::Claimed);
    const qint64 otherId = started(other, QStringLiteral("usb:001:009"), QString());
    QVERIFY2(otherId > 0, qPrintable(error));
    QVERIFY2(journal.finishClaim(otherId, QString(JournalResult::Written), QString(), other, &error), qPrintable(error));
    QString conflict;
    QVERIFY2(journal.finishClaim(lateId, QString(JournalResult::Written), QString(), late, &error, &conflict),
             qPrintable(error));
    QVERIFY(!conflict.isEmpty());

    // Text: the later entry says it as its result, the earlier one beside its own; the note once in each.
    const QStringList lines = runCommand({QStringLiteral("--journal"), journalAddress}, &code)
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(code, 0);
    QCOMPARE(lines.size(), 2);
    const QString conflictText = QString(JournalResult::Conflict);
    QVERIFY2(lines.at(0).contains(QStringLiteral("  usb:001:004 гнездо 1-2.3 «Гнездо 2»  "))
                     && lines.at(0).contains(QStringLiteral("  %1: %2  ").arg(conflictText, conflict))
                     && lines.at(0).count(conflict) == 1,
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).contains(QStringLiteral("  usb:001:009 гнездо 1-2.4  "))
                     && lines.at(1).contains(QStringLiteral("  %1  %2: %3  ")
                                                     .arg(QString(JournalResult::Written), conflictText, conflict))
                     && lines.at(1).count(conflict) == 1,
             qPrintable(lines.at(1)));

    // CSV: the socket and its name in their columns, the conflict in the last one of both rows.
    const QString csv = runCommand({QStringLiteral("--journal"), journalAddress, QStringLiteral("--csv")}, &code);
    QCOMPARE(code, 0);
    int pos = 0;
    int line = 1;
    QStringList header;
    QVERIFY2(CsvTable::readRecord(csv, &pos, &line, CsvTable::Comma, &header, &error), qPrintable(error));
    QCOMPARE(header.last(), QStringLiteral("conflict"));
    QStringList seen;
    QStringList record;
    while (pos < csv.size()) {
        QVERIFY2(CsvTable::readRecord(csv, &pos, &line, CsvTable::Comma, &record, &error), qPrintable(error));
        const auto field = [&](const char *title) { return record.value(header.indexOf(QLatin1String(title))); };
        QCOMPARE(field("conflict"), conflict);
        seen << QStringList{field("result"), field("port"), field("port name")}.join(QLatin1Char('|'));
    }
    QCOMPARE(seen, (QStringList{conflictText + QStringLiteral("|1-2.3|Гнездо 2"),
                                QString(JournalResult::Written) + QStringLiteral("|1-2.4|")}));
}

// A station's login may not give back a living station's claim: the command prints the server's refusal
// and fails, and the claim stays.
void tst_Journal::releaseRefusedToStation()
{
    if (address(true).isEmpty())
        QSKIP("no PostgreSQL server");
    QString error;
    QString detail;
    const QString first = server->stationAddress(QStringLiteral("line1"), &error);
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    const QString second = server->stationAddress(QStringLiteral("line2"), &error);
    QVERIFY2(!second.isEmpty(), qPrintable(error));
    const QString batch = QString::fromLatin1(Batch);
    Journal one(first);
    JournalClaim claim;
    QCOMPARE(one.claim(batch, 1, QStringLiteral("SN-1"), false, &claim, &detail), Journal::Claimed);

    int code = -1;
    QString err;
    const QString out = runCommand({QStringLiteral("--journal"), second, QStringLiteral("--release"),
                                    QStringLiteral("SN-1"), QStringLiteral("--batch"), batch.left(8)},
                                   &code, &err);
    QCOMPARE(code, 2);
    QCOMPARE(out, QString());
    QVERIFY2(err.startsWith(QStringLiteral("setupdevice-tool: строки не возвращены")) && err.contains(Journal::hostName()),
             qPrintable(err));
    Journal two(second);
    JournalClaim none;
    QCOMPARE(two.claim(batch, 1, QStringLiteral("SN-1"), false, &none, &detail), Journal::Held);
}

QTEST_GUILESS_MAIN(tst_Journal)
#include "tst_journal.moc"
