#include <QtTest>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <memory>
#include <vector>

#include "cli/journalcommand.h"
#include "files/journal.h"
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

private:
    // Adds the fixture entries out of time order, finishes them and checks everything read back.
    void roundTrip(Journal &journal);
    void fill(Journal &journal);

    std::unique_ptr<QTemporaryDir> dir;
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
        + QStringLiteral("  backup backup/KVG100-20250301-090000.sdp  table kvg100-fleet.csv row 1 key 351"
                         "  batch 5f1c0a9e2b7d\n"
                         "    APN: \"internet\" → \"m2m\"\n"
                         "    PIN: *** → ***\n");
    const QString secondLine = QStringLiteral("2025-03-02 10:15:30 +03:00  stand-2  petr  ") + companion
        + QStringLiteral("  -  KVG200  IMEI=; Серийный номер=7  ") + failed
        + QStringLiteral(": dfutool: \"нет ответа\", код 1\n"
                         "    APN: \"m2m\" → \"iot\"\n");
    const QString csvHeader = QStringLiteral(
        "id,time,host,user,source,place,model,modem,changes,backup,result,error,table,row,key,batch\r\n");
    // A field with ';' is quoted too: spreadsheets split at either separator.
    const QString firstCsv = QStringLiteral("1,2025-03-01T09:00:00+03:00,stand-1,ivan,") + station
        + QStringLiteral(",usb:001:004,KVG100,\"IMEI=351; Серийный номер=7\","
                         "\"APN: \"\"internet\"\" → \"\"m2m\"\"\nPIN: *** → ***\",backup/KVG100-20250301-090000.sdp,")
        + written + QStringLiteral(",,kvg100-fleet.csv,1,351,") + QLatin1String(Batch) + QStringLiteral("\r\n");
    const QString secondCsv = QStringLiteral("2,2025-03-02T10:15:30+03:00,stand-2,petr,") + companion
        + QStringLiteral(",,KVG200,\"IMEI=; Серийный номер=7\",\"APN: \"\"m2m\"\" → \"\"iot\"\"\",,") + failed
        + QStringLiteral(",\"dfutool: \"\"нет ответа\"\", код 1\",,,,\r\n");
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
    QCOMPARE(runJournalCommand(arguments, outStream, errStream), exitCode);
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

QTEST_GUILESS_MAIN(tst_Journal)
#include "tst_journal.moc"
