/*
 * Runs the companion's station command against virtual modems and compares what it prints, what
 * the modem images hold and what the journal keeps. DemoModel builds the parameter file and the
 * expected images, and StationProcess runs the command and gathers its output while a test polls
 * it. Two tests drive StationPlan inside the test process instead, to control the moment between a
 * modem's write and its recorded result. Tests share no state: each has a bench or temporary
 * directory of its own, and those that change the working directory put it back.
 */
#include <QtTest>

#include <csignal>

#include <sys/stat.h>

#include "files/journal.h"
#include "files/journaloutbox.h"
#include "files/parametrfile.h"
#include "link/stationplan.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/modembench.h"
#include "tests/support/postgresserver.h"

namespace {

const QString Serial = QStringLiteral("Серийный номер");
const QString Apn = QStringLiteral("Точка доступа (APN)");
const QString Port = QStringLiteral("Порт");

// The demo's KVG100 with the file's values: what every modem gets unless its table row says otherwise.
struct DemoModel
{
    // Owned here and deleted in the destructor; model points into this list and must not outlive
    // it.
    QList<Device *> devices;
    Device *model = nullptr;

    // When the description cannot be read or has no KVG100, model stays null. The other methods
    // use it unchecked, so a test verifies demo.model before calling them.
    DemoModel()
    {
        QString title;
        QString help;
        ConfigReader reader;
        if (reader.read(QStringLiteral(SD_TESTDATA "/../../demo/config/setupdevice.xml"), devices, title, help))
            model = Device::findById(devices, QStringLiteral("KVG100"));
        if (model) {
            for (Parametr *parametr : model->parametrs())
                parametr->setValue(parametr->defaultValue());
        }
    }
    ~DemoModel() { qDeleteAll(devices); }

    // Gives null for an unknown name, and with() uses the result unchecked, so callers must pass a
    // name the KVG100 has.
    Parametr *parametr(const QString &name) const
    {
        for (Parametr *parametr : model->parametrs()) {
            if (parametr->name() == name)
                return parametr;
        }
        return nullptr;
    }
    // image with name's field holding value, as the modem keeps it.
    QByteArray with(QByteArray image, const QString &name, const QString &value) const
    {
        const Parametr *field = parametr(name);
        // The field's place is the model's base offset plus its own offset. The image came in by
        // value, so the caller's blank stays as it was and calls can be nested to set several
        // fields.
        putField(image, model->baseOffset() + field->offset(), field->len(), value);
        return image;
    }
};

// The station run beside the bench's modems, with what it printed so far.
struct StationProcess
{
    QProcess process;
    QString out;
    QString err;

    // A failed check leaves the test early; the station is then killed here and does not go on
    // running behind the next test.
    ~StationProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Appends what has arrived since the last call, so out and err hold the whole run. It returns
    // out so that a polling macro can fetch and test in one expression.
    const QString &collect()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
        return out;
    }
    // Interrupts the station and waits for its summary; its exit code, -1 when it did not end.
    int interrupt()
    {
        ::kill(pid_t(process.processId()), SIGINT);
        if (!process.waitForFinished(60000))
            return -1;
        // The summary is printed on the way out, so the last output is fetched after the process
        // has ended.
        collect();
        // A crash gives -1 too, which none of the tests expects.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

bool writeText(const QString &path, const QString &text)
{
    return ModemBench::writeBytes(path, text.toUtf8());
}

const char StationLogin[] = "line1";

// The server's journal made by its owner, and a login of the station role for the stations; the
// stations' address, empty with why when the server cannot be had.
QString stationJournal(PostgresServer &server, QString *why)
{
    if (!server.start(why))
        return QString();
    return server.stationAddress(QLatin1String(StationLogin), why);
}

int permissions(const QString &path)
{
    // The mask drops the file type and keeps the permission bits. A failed stat gives -1, which
    // equals no mode, so a missing file cannot pass a comparison.
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void everyModemItsOwnRow_data();
    void everyModemItsOwnRow();
    void nextGoesOnAfterRestart();
    void refusesBadTable();
    void resultKeptWhileServerIsGone();
    void serverRestartsUnderStation();
    void interruptNamesUnserved();
    void outboxOfAnotherJournal_data();
    void outboxOfAnotherJournal();
};

void TestStation::everyModemItsOwnRow_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite journal") << false;
    QTest::newRow("postgresql journal") << true;
}

// Five modems at once: three with rows (one cut off mid-write, then plugged in again), one of another model,
// one whose serial number no row has.
void TestStation::everyModemItsOwnRow()
{
    QFETCH(bool, postgres);
    PostgresServer server;
    QString journalAddress;
    if (postgres) {
        QString why;
        // Without PostgreSQL's programs on the machine the row is skipped, not failed; the SQLite
        // row still runs.
        if (PostgresServer::binDir(&why).isEmpty())
            QSKIP(qPrintable(why));
        // The stations log in under the station role, as on a plant's server.
        journalAddress = stationJournal(server, &why);
        QVERIFY2(!journalAddress.isEmpty(), qPrintable(why));
    }
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    const QByteArray blank = bench.newEeprom(QStringLiteral("KVG100"));
    const QByteArray other = bench.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!blank.isEmpty() && !other.isEmpty());

    // Goes into the parameter file as the common value, which the table's column has to override:
    // a modem left with m2m.line would show that its row was not applied.
    demo.parametr(Apn)->setValue(QStringLiteral("m2m.line"));
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    // The serial column picks the row and the other columns give values. The quotes around m2m.two
    // must not reach the modem, and SN-0004 is a row that no modem asks for.
    QVERIFY(writeText(bench.filePath(QStringLiteral("serials.csv")),
                      QStringLiteral("%1;%2;%3\nSN-0001;m2m.one;1001\nSN-0002;\"m2m.two\";1002\n"
                                     "SN-0003;m2m.three;1003\nSN-0004;m2m.four;1004\n")
                              .arg(Serial, Apn, Port)));

    QStringList paths;
    QList<QByteArray> expected;
    // One counter ties serial, row and port together: i = 2 is SN-0002, row 2, m2m.two and port
    // 1002.
    for (int i = 1; i <= 3; ++i) {
        const QString serial = QStringLiteral("SN-000%1").arg(i);
        const QByteArray image = demo.with(blank, Serial, serial);
        paths << bench.addModem(QStringLiteral("KVG100"), image);
        const QStringList names{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        // APN and port come from the table, the server address from the parameter file. Everything
        // else is expected to stay as the blank image had it.
        expected << demo.with(demo.with(demo.with(image, Apn, QStringLiteral("m2m.") + names.at(i - 1)), Port,
                                        QString::number(1000 + i)),
                              QStringLiteral("Адрес сервера"), demo.parametr(QStringLiteral("Адрес сервера"))->value());
    }
    paths << bench.addModem(QStringLiteral("KVS1"), other);
    // A KVG100 like the first three, so that the missing row is the one reason left to refuse it.
    const QByteArray noRow = demo.with(blank, Serial, QStringLiteral("SN-0009"));
    paths << bench.addModem(QStringLiteral("KVG100"), noRow);

    StationProcess station;
    QStringList arguments{QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")),
                          QStringLiteral("--values"), bench.filePath(QStringLiteral("serials.csv"))};
    if (!journalAddress.isEmpty())
        arguments << QStringLiteral("--journal") << journalAddress;
    bench.start(station.process, ModemBench::companion(), arguments);
    // Modem 3's first write is cut off by an unplug in its middle.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bench.controlPath()), 10000);
    QVERIFY(bench.control(QStringLiteral("cut 3 0")));

    // One line for each of the five modems: two written, one cut off, two refused.
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().count(QLatin1Char('\n')) >= 5, qPrintable(station.out + station.err),
                              90000);
    const QString out = station.out;
    // The modems are served side by side and finish in no fixed order, so lines are looked up by
    // content and not by position.
    for (int i = 1; i <= 2; ++i)
        QVERIFY2(out.contains(QStringLiteral("KVG100 %1=SN-000%2 row %2: written and verified, backup ").arg(Serial).arg(i)),
                 qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("KVG100 %1=SN-0003 row 3: FAILED: не записан: модем отключён во время записи")
                                  .arg(Serial)),
             qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral(": refused: другая модель (KVS1) — не тронут")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("KVG100 %1=SN-0009: refused: в таблице serials.csv нет строки для «%1» = SN-0009")
                                  .arg(Serial)),
             qPrintable(out));

    // Not written again while it stays unplugged; plugged in again, it is a new modem and gets its row.
    QVERIFY(bench.control(QStringLiteral("plug 3")));
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().contains(
                                      QStringLiteral("KVG100 %1=SN-0003 row 3: written and verified").arg(Serial)),
                              qPrintable(station.out + station.err), 60000);
    // The exit code stays 1 although the cut-off modem was written in the end: a failure or
    // refusal during the run is not forgotten.
    QCOMPARE(station.interrupt(), 1);
    // SN-0003 counts twice, once as failed and once as written. 3 + 1 + 2 makes the six lines
    // checked next.
    QVERIFY2(station.err.contains(QStringLiteral("station: 3 written, 1 failed, 2 refused\n")), qPrintable(station.err));
    QCOMPARE(station.out.count(QLatin1Char('\n')), 6);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(ModemBench::readBytes(paths.at(i)).toHex(), expected.at(i).toHex());
    // Refused modems must be unchanged to the last byte.
    QCOMPARE(ModemBench::readBytes(paths.at(3)), other);
    QCOMPARE(ModemBench::readBytes(paths.at(4)), noRow);

    // Without --journal the station keeps its journal in journal.sqlite in the bench's folder. The
    // PostgreSQL one is read back through the server's own journal address, not the station
    // login's.
    Journal journal(journalAddress.isEmpty() ? bench.filePath(QStringLiteral("journal.sqlite")) : server.journalAddress());
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    // The empty time and text set no limit, so the list holds the entries of the whole run.
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList rows;
    for (const JournalEntry &entry : entries) {
        QCOMPARE(entry.source, QString(JournalSource::Station));
        // One sortable text per entry, for example "KVG100 SN-0003 ошибка 3".
        rows << QStringLiteral("%1 %2 %3 %4").arg(entry.model, entry.key, entry.result).arg(entry.row);
        if (entry.result == JournalResult::Written) {
            // A change is kept as name, old value, arrow and new value. The old value is the
            // default, because that is what the blank image held.
            QVERIFY2(entry.changes.contains(QStringLiteral("%1: %2 → m2m.").arg(Apn, demo.parametr(Apn)->defaultValue())),
                     qPrintable(entry.changes));
            QVERIFY(QFile::exists(entry.backup));
        }
    }
    // Entries follow the order in which modems finished, which differs from run to run.
    rows.sort();
    // SN-0003 appears twice because the failed attempt keeps its own entry beside the later
    // success. Row -1 means that no table row was given.
    const QStringList expectedRows{
        QStringLiteral("KVG100 SN-0001 записан 1"),
        QStringLiteral("KVG100 SN-0002 записан 2"),
        QStringLiteral("KVG100 SN-0003 записан 3"),
        QStringLiteral("KVG100 SN-0003 ошибка 3"),
        // A refusal keeps the key the modem had.
        QStringLiteral("KVG100 SN-0009 отказ -1"),
        QStringLiteral("KVS1 000000000000 отказ -1"),
    };
    QCOMPARE(rows, expectedRows);
}

// Rows handed out in order: the journal keeps which went where, so a restarted station goes on after them.
void TestStation::nextGoesOnAfterRestart()
{
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    const QByteArray blank = bench.newEeprom(QStringLiteral("KVG100"));
    QVERIFY(!blank.isEmpty());
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    // There is no serial column here: with --next the rows go out in order and the modem's key
    // does not choose. Commas separate the columns, where other tests use semicolons, and the
    // station has to take both.
    QVERIFY(writeText(bench.filePath(QStringLiteral("apns.csv")),
                      QStringLiteral("%1,%2\nm2m.a,2001\nm2m.b,2002\nm2m.c,2003\n").arg(Apn, Port)));
    const QStringList arguments{QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")),
                                QStringLiteral("--values"), bench.filePath(QStringLiteral("apns.csv")),
                                QStringLiteral("--next"), QStringLiteral("--parallel"), QStringLiteral("1")};
    const QString first = bench.addModem(QStringLiteral("KVG100"), demo.with(blank, Serial, QStringLiteral("A1")));
    const QString second = bench.addModem(QStringLiteral("KVG100"), demo.with(blank, Serial, QStringLiteral("A2")));
    {
        StationProcess station;
        bench.start(station.process, ModemBench::companion(), arguments);
        QTRY_VERIFY2_WITH_TIMEOUT(station.collect().count(QStringLiteral("written and verified")) == 2,
                                  qPrintable(station.out + station.err), 90000);
        // Nothing was refused or failed, so this run ends with 0.
        QCOMPARE(station.interrupt(), 0);
    }
    const QByteArray a = ModemBench::readBytes(first);
    const QByteArray b = ModemBench::readBytes(second);
    // One modem got row 1, the other row 2, whichever was served first.
    const auto holdsRow = [&demo](const QByteArray &image, const QString &apn, const QString &port) {
        return demo.with(demo.with(image, Apn, apn), Port, port) == image;
    };
    const bool inOrder = holdsRow(a, QStringLiteral("m2m.a"), QStringLiteral("2001"))
            && holdsRow(b, QStringLiteral("m2m.b"), QStringLiteral("2002"));
    const bool swapped = holdsRow(a, QStringLiteral("m2m.b"), QStringLiteral("2002"))
            && holdsRow(b, QStringLiteral("m2m.a"), QStringLiteral("2001"));
    // Exactly one of the two must be true. If both modems had got the same row, or one had got
    // none, both would be false and the check would fail.
    QVERIFY(inOrder != swapped);

    // Restarted with the two written modems gone and a third one plugged in.
    bench.removeModems();
    const QString third = bench.addModem(QStringLiteral("KVG100"), demo.with(blank, Serial, QStringLiteral("A3")));
    StationProcess station;
    bench.start(station.process, ModemBench::companion(), arguments);
    // This process has handed out nothing itself, so row 3 can come only from what the first run
    // left in the journal.
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().contains(QStringLiteral("KVG100 %1=A3 row 3: written and verified")
                                                         .arg(Serial)),
                              qPrintable(station.out + station.err), 90000);
    const QByteArray c = ModemBench::readBytes(third);
    QCOMPARE(c.toHex(), demo.with(demo.with(demo.with(blank, Serial, QStringLiteral("A3")), Apn, QStringLiteral("m2m.c")),
                                  Port, QStringLiteral("2003")).toHex());
    // No row is left for a fourth modem (the third, plugged in again, would be refused as written).
    QVERIFY(bench.control(QStringLiteral("unplug 1")));
    // The comma expression fetches new output first and then tests err, because collect() returns
    // out.
    QTRY_VERIFY2_WITH_TIMEOUT((station.collect(), station.err.contains(QStringLiteral("virtualmodem: unplugged"))),
                              qPrintable(station.out + station.err), 60000);
    // The image is replaced while the modem is unplugged, so the same virtual modem comes back
    // with serial A4 and counts as a fourth one.
    QVERIFY(ModemBench::writeBytes(third, demo.with(blank, Serial, QStringLiteral("A4"))));
    QVERIFY(bench.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().contains(QStringLiteral("refused: все 3 строк таблицы apns.csv уже розданы")),
                              qPrintable(station.out + station.err), 60000);
    QCOMPARE(station.interrupt(), 1);
}

void TestStation::refusesBadTable()
{
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    // 70000 is above 65535, the highest port number. The header is not counted, so the message
    // names this as row 1.
    QVERIFY(writeText(bench.filePath(QStringLiteral("bad.csv")),
                      QStringLiteral("%1,%2\nSN-1,70000\n").arg(Serial, Port)));
    // A modem is plugged in so that there is something the station could have written to.
    bench.addModem(QStringLiteral("KVG100"), bench.newEeprom(QStringLiteral("KVG100")));
    StationProcess station;
    bench.start(station.process, ModemBench::companion(),
                {QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")), QStringLiteral("--values"),
                 bench.filePath(QStringLiteral("bad.csv"))});
    // No interrupt is sent: the station has to give up by itself.
    QVERIFY(station.process.waitForFinished(60000));
    station.collect();
    // Code 2 means that the station did not start; a run with refused or failed modems ends with
    // 1.
    QCOMPARE(station.process.exitCode(), 2);
    QVERIFY2(station.err.contains(QStringLiteral("строка 1, %1: ").arg(Port)), qPrintable(station.err));
    QVERIFY2(station.err.contains(QStringLiteral("station not started; nothing was written")), qPrintable(station.err));
    QVERIFY(station.out.isEmpty());
}

// The server dies between a modem's write and its result: the result waits in the outbox, readable by
// the station's user alone, and goes into the journal at the next claim once the server is back.
void TestStation::resultKeptWhileServerIsGone()
{
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    PostgresServer server;
    const QString address = stationJournal(server, &why);
    QVERIFY2(!address.isEmpty(), qPrintable(why));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString startedIn = QDir::currentPath();
    // The outbox is expected in the working directory, so the test moves into its own temporary
    // one.
    QVERIFY(QDir::setCurrent(work.path()));
    // With a zero umask the modes checked below come from the code that makes the files and not
    // from the environment's mask.
    const mode_t umaskBefore = ::umask(0);
    // Working directory and umask belong to the whole process and would leak into later tests.
    // Declared after work, the guard runs before the directory is removed.
    const auto restore = qScopeGuard([&] {
        ::umask(umaskBefore);
        QDir::setCurrent(startedIn);
    });
    DemoModel demo;
    QVERIFY(demo.model);
    QVERIFY(saveParametrFile(work.filePath(QStringLiteral("line.sdp")), demo.model));
    QVERIFY(writeText(work.filePath(QStringLiteral("serials.csv")),
                      QStringLiteral("%1;%2\nSN-0001;m2m.one\nSN-0002;m2m.two\n").arg(Serial, Apn)));
    StationSetup setup;
    setup.descriptionPath = QStringLiteral(SD_TESTDATA "/../../demo/config/setupdevice.xml");
    setup.filePath = work.filePath(QStringLiteral("line.sdp"));
    setup.tablePath = work.filePath(QStringLiteral("serials.csv"));
    setup.journalAddress = address;
    setup.source = QString(JournalSource::Station);
    StationPlan plan;
    QStringList problems;
    QVERIFY2(plan.prepare(setup, &problems), qPrintable(problems.join(QLatin1Char('\n'))));

    JournalClaim claim;
    QString refusal;
    // claimRow() gives the table index from 0, so SN-0001 is 0 and SN-0002 is 1, with -1 for a
    // refusal. The printed lines count rows from 1.
    QCOMPARE(plan.claimRow(QStringLiteral("SN-0001"), &claim, &refusal), 0);
    JournalEntry entry;
    // Stands for the entry made before a modem is written. Its id is what the result is attached
    // to once the write is over.
    entry.result = QString(JournalResult::Started);
    entry.batch = claim.batch;
    entry.row = claim.row;
    entry.key = claim.key;
    QString error;
    const qint64 id = plan.journal()->add(entry, &error);
    QVERIFY2(id > 0, qPrintable(error));

    server.stop();
    bool kept = false;
    // Two answers are checked: false says that the journal did not get the result, and kept says
    // that the outbox did.
    QVERIFY(!plan.finishEntry(id, QString(JournalResult::Written), QString(), claim, QStringLiteral("usb:001:002"),
                              &kept, &error, nullptr));
    QVERIFY(kept);
    QCOMPARE(plan.undelivered(), 1);
    const QString folder = work.filePath(QLatin1String(JournalOutbox::FolderName));
    QCOMPARE(plan.outboxFolder(), folder);
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(permissions(folder), 0700);
    QCOMPARE(permissions(QDir(folder).filePath(files.first())), 0600);
    // Still gone: nothing delivered, nothing lost.
    QCOMPARE(plan.deliver(), 1);

    QVERIFY2(server.restart(&why), qPrintable(why));
    // Claiming a row for another modem is enough to send the waiting result first; deliver() is
    // not called here.
    QCOMPARE(plan.claimRow(QStringLiteral("SN-0002"), &claim, &refusal), 1);
    QCOMPARE(plan.undelivered(), 0);
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    // Refused because the delivered result now marks the row as written. Had it been lost, the
    // same row could be claimed again.
    QCOMPARE(plan.claimRow(QStringLiteral("SN-0001"), &claim, &refusal), -1);
    QVERIFY2(refusal.contains(QStringLiteral("уже записана")), qPrintable(refusal));
    Journal owner(server.journalAddress());
    const QList<JournalEntry> entries = owner.entries(QDateTime(), QString(), &error);
    // A single entry shows that the delivery completed the started one and did not add a second.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().result, QString(JournalResult::Written));
}

// A running station on a server that restarts, then goes away: the first modem after the restart is served
// as usual, and the one that meets no server is refused on one line.
void TestStation::serverRestartsUnderStation()
{
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    PostgresServer server;
    const QString address = stationJournal(server, &why);
    QVERIFY2(!address.isEmpty(), qPrintable(why));
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    QVERIFY(writeText(bench.filePath(QStringLiteral("serials.csv")),
                      QStringLiteral("%1;%2\nSN-0001;m2m.one\n").arg(Serial, Apn)));
    bench.addModem(QStringLiteral("KVG100"), demo.with(bench.newEeprom(QStringLiteral("KVG100")), Serial,
                                                       QStringLiteral("SN-0001")));
    StationProcess station;
    bench.start(station.process, ModemBench::companion(),
                {QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")), QStringLiteral("--values"),
                 bench.filePath(QStringLiteral("serials.csv")), QStringLiteral("--journal"), address});
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().contains(QStringLiteral("written and verified")),
                              qPrintable(station.out + station.err), 90000);

    // The restart breaks the connection the station already had open, so its next use of the
    // journal has to survive that.
    QVERIFY2(server.restart(&why), qPrintable(why));
    // The semicolon joins two commands. Plugged in again, the same modem is taken as new and has
    // to be looked up in the journal.
    QVERIFY(bench.control(QStringLiteral("unplug 1;plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().count(QLatin1Char('\n')) >= 2, qPrintable(station.out + station.err),
                              60000);
    // The reason names the row already written, which the station can tell only after reading the
    // journal on the restarted server.
    QVERIFY2(station.out.contains(QStringLiteral("refused: строка 1 таблицы («%1» = SN-0001) уже записана в модем")
                                          .arg(Serial)),
             qPrintable(station.out));

    server.stop();
    QVERIFY(bench.control(QStringLiteral("unplug 1;plug 1")));
    // The first refusal came from the written row, so the second one counted here belongs to the
    // missing server.
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().count(QStringLiteral("refused")) >= 2,
                              qPrintable(station.out + station.err), 90000);
    QCOMPARE(station.interrupt(), 1);
    // A server's message over several lines reaches the output as one line.
    QCOMPARE(station.out.count(QLatin1Char('\n')), 3);
    // Sections count from 0, so 2 is the third line, the one printed without a server.
    QVERIFY2(station.out.section(QLatin1Char('\n'), 2, 2).contains(QStringLiteral("не тронут")), qPrintable(station.out));
}

// Stopped while modems wait their turn: each is named, and the companion does not end as if all went well.
void TestStation::interruptNamesUnserved()
{
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    const QByteArray blank = bench.newEeprom(QStringLiteral("KVG100"));
    for (int i = 1; i <= 3; ++i)
        bench.addModem(QStringLiteral("KVG100"), demo.with(blank, Serial, QStringLiteral("B%1").arg(i)));
    StationProcess station;
    // One modem at a time makes the others wait, and -v brings the stage messages on standard
    // error that the test watches for.
    bench.start(station.process, ModemBench::companion(),
                {QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")), QStringLiteral("--parallel"),
                 QStringLiteral("1"), QStringLiteral("-v")});
    // The log's line for the first modem's first stage: the others wait behind it.
    const QRegularExpression reading(QStringLiteral("usb:\\d{3}:\\d{3}: чтение"));
    QTRY_VERIFY2_WITH_TIMEOUT((station.collect(), station.err.contains(reading)), qPrintable(station.err), 60000);
    QCOMPARE(station.interrupt(), 1);
    const QStringList lines = station.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every modem gets exactly one line, whether it was served or not.
    QCOMPARE(lines.size(), 3);
    QSet<QString> places;
    int unserved = 0;
    for (const QString &line : lines) {
        // The place is the first word, with or without a closing colon. Removing the colons brings
        // both forms to one, so "usb:001:002:" becomes "usb001002", and three different places
        // mean that no modem was named twice.
        places.insert(line.section(QLatin1Char(' '), 0, 0).remove(QLatin1Char(':')));
        unserved += line.contains(QStringLiteral(": not served")) ? 1 : 0;
    }
    QCOMPARE(places.size(), 3);
    // How far the first modem gets depends on timing, so the test asks for at least one unserved
    // modem and then holds the summary to the number counted.
    QVERIFY2(unserved >= 1, qPrintable(station.out));
    QVERIFY2(station.err.contains(QStringLiteral(" %1 not served").arg(unserved)), qPrintable(station.err));
    // The description file is parsed for every modem, and none of it reaches the log.
    QVERIFY2(!station.err.contains(QStringLiteral("Начало описания")), qPrintable(station.err));
}

void TestStation::outboxOfAnotherJournal_data()
{
    QTest::addColumn<bool>("reachable");

    QTest::newRow("delivered to its own journal") << true;
    QTest::newRow("its journal gone: named, kept") << false;
}

// Results kept for the journal the settings named before are named at the start and delivered to it, not
// to the journal in use now; or, when it cannot be opened, kept with the reason.
void TestStation::outboxOfAnotherJournal()
{
    QFETCH(bool, reachable);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString startedIn = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(startedIn); });
    const QString before = work.filePath(QStringLiteral("before.sqlite"));
    JournalEntry entry;
    entry.result = QString(JournalResult::Started);
    entry.place = QStringLiteral("usb:001:009");
    QString error;
    qint64 id = -1;
    {
        Journal journal(before);
        id = journal.add(entry, &error);
        QVERIFY2(id > 0, qPrintable(error));
    }
    JournalOutboxItem item;
    item.entry = id;
    item.result = QString(JournalResult::Written);
    item.place = entry.place;
    const QString folder = work.filePath(QLatin1String(JournalOutbox::FolderName));
    // The outbox is made with the address of the earlier journal, which is how the result is later
    // sent there and not to the journal in use.
    QVERIFY2(JournalOutbox(folder, before).keep(item, &error), qPrintable(error));
    // Moving the file away would not be enough, since SQLite can create a new database under the
    // old name. A directory of that name cannot be opened as one.
    if (!reachable)
        QVERIFY(QFile::rename(before, work.filePath(QStringLiteral("moved.sqlite"))) && QDir().mkdir(before));

    DemoModel demo;
    QVERIFY(demo.model);
    QVERIFY(saveParametrFile(work.filePath(QStringLiteral("line.sdp")), demo.model));
    StationSetup setup;
    setup.descriptionPath = QStringLiteral(SD_TESTDATA "/../../demo/config/setupdevice.xml");
    setup.filePath = work.filePath(QStringLiteral("line.sdp"));
    // A different journal from the one the result was kept for, and no table is set, as this test
    // claims no rows.
    setup.journalAddress = work.filePath(QStringLiteral("now.sqlite"));
    setup.source = QString(JournalSource::Station);
    StationPlan plan;
    QStringList problems;
    // Preparation has to succeed in both rows: a result that cannot be delivered is reported in
    // the notices and does not stop the station.
    QVERIFY2(plan.prepare(setup, &problems), qPrintable(problems.join(QLatin1Char('\n'))));
    const QString notices = plan.notices().join(QLatin1Char('\n'));
    QVERIFY2(notices.contains(QStringLiteral("before.sqlite"))
                     && notices.contains(reachable ? QString::fromUtf8("доставлены в него")
                                                   : QString::fromUtf8("не доставлены")),
             qPrintable(notices));
    // A delivered result's file is removed; an undelivered one stays for a later attempt.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), reachable ? 0 : 1);
    if (reachable) {
        Journal journal(before);
        // The entry that was left as started now carries the result, as in a delivery to a server.
        QCOMPARE(journal.entries(QDateTime(), QString(), &error).first().result, QString(JournalResult::Written));
    }
    // Nothing of it reached the journal in use.
    Journal now(setup.journalAddress);
    QVERIFY(now.entries(QDateTime(), QString(), &error).isEmpty());
}

// No windows are made here, so the tests run with a core application and need no display.
QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
