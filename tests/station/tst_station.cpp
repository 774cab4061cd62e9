#include <QtTest>

#include <csignal>

#include "files/journal.h"
#include "files/parametrfile.h"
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
    QList<Device *> devices;
    Device *model = nullptr;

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

    ~StationProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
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
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

bool writeText(const QString &path, const QString &text)
{
    return ModemBench::writeBytes(path, text.toUtf8());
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
        if (!server.start(&why))
            QSKIP(qPrintable(why));
        journalAddress = server.journalAddress();
    }
    ModemBench bench;
    QVERIFY(bench.isValid());
    DemoModel demo;
    QVERIFY(demo.model);
    const QByteArray blank = bench.newEeprom(QStringLiteral("KVG100"));
    const QByteArray other = bench.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!blank.isEmpty() && !other.isEmpty());

    demo.parametr(Apn)->setValue(QStringLiteral("m2m.line"));
    QVERIFY(saveParametrFile(bench.filePath(QStringLiteral("line.sdp")), demo.model));
    QVERIFY(writeText(bench.filePath(QStringLiteral("serials.csv")),
                      QStringLiteral("%1;%2;%3\nSN-0001;m2m.one;1001\nSN-0002;\"m2m.two\";1002\n"
                                     "SN-0003;m2m.three;1003\nSN-0004;m2m.four;1004\n")
                              .arg(Serial, Apn, Port)));

    QStringList paths;
    QList<QByteArray> expected;
    for (int i = 1; i <= 3; ++i) {
        const QString serial = QStringLiteral("SN-000%1").arg(i);
        const QByteArray image = demo.with(blank, Serial, serial);
        paths << bench.addModem(QStringLiteral("KVG100"), image);
        const QStringList names{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        expected << demo.with(demo.with(demo.with(image, Apn, QStringLiteral("m2m.") + names.at(i - 1)), Port,
                                        QString::number(1000 + i)),
                              QStringLiteral("Адрес сервера"), demo.parametr(QStringLiteral("Адрес сервера"))->value());
    }
    paths << bench.addModem(QStringLiteral("KVS1"), other);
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

    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().count(QLatin1Char('\n')) >= 5, qPrintable(station.out + station.err),
                              90000);
    const QString out = station.out;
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
    QCOMPARE(station.interrupt(), 1);
    QVERIFY2(station.err.contains(QStringLiteral("station: 3 written, 1 failed, 2 refused\n")), qPrintable(station.err));
    QCOMPARE(station.out.count(QLatin1Char('\n')), 6);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(ModemBench::readBytes(paths.at(i)).toHex(), expected.at(i).toHex());
    QCOMPARE(ModemBench::readBytes(paths.at(3)), other);
    QCOMPARE(ModemBench::readBytes(paths.at(4)), noRow);

    Journal journal(journalAddress.isEmpty() ? bench.filePath(QStringLiteral("journal.sqlite")) : journalAddress);
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList rows;
    for (const JournalEntry &entry : entries) {
        QCOMPARE(entry.source, QString(JournalSource::Station));
        rows << QStringLiteral("%1 %2 %3 %4").arg(entry.model, entry.key, entry.result).arg(entry.row);
        if (entry.result == JournalResult::Written) {
            QVERIFY2(entry.changes.contains(QStringLiteral("%1: %2 → m2m.").arg(Apn, demo.parametr(Apn)->defaultValue())),
                     qPrintable(entry.changes));
            QVERIFY(QFile::exists(entry.backup));
        }
    }
    rows.sort();
    const QStringList expectedRows{
        QStringLiteral("KVG100  отказ -1"),
        QStringLiteral("KVG100 SN-0001 записан 1"),
        QStringLiteral("KVG100 SN-0002 записан 2"),
        QStringLiteral("KVG100 SN-0003 записан 3"),
        QStringLiteral("KVG100 SN-0003 ошибка 3"),
        QStringLiteral("KVS1  отказ -1"),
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
    QVERIFY(inOrder != swapped);

    // Restarted with the two written modems gone and a third one plugged in.
    bench.removeModems();
    const QString third = bench.addModem(QStringLiteral("KVG100"), demo.with(blank, Serial, QStringLiteral("A3")));
    StationProcess station;
    bench.start(station.process, ModemBench::companion(), arguments);
    QTRY_VERIFY2_WITH_TIMEOUT(station.collect().contains(QStringLiteral("KVG100 %1=A3 row 3: written and verified")
                                                         .arg(Serial)),
                              qPrintable(station.out + station.err), 90000);
    const QByteArray c = ModemBench::readBytes(third);
    QCOMPARE(c.toHex(), demo.with(demo.with(demo.with(blank, Serial, QStringLiteral("A3")), Apn, QStringLiteral("m2m.c")),
                                  Port, QStringLiteral("2003")).toHex());
    // No row is left for a fourth modem.
    QVERIFY(bench.control(QStringLiteral("unplug 1;plug 1")));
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
    QVERIFY(writeText(bench.filePath(QStringLiteral("bad.csv")),
                      QStringLiteral("%1,%2\nSN-1,70000\n").arg(Serial, Port)));
    bench.addModem(QStringLiteral("KVG100"), bench.newEeprom(QStringLiteral("KVG100")));
    StationProcess station;
    bench.start(station.process, ModemBench::companion(),
                {QStringLiteral("station"), bench.filePath(QStringLiteral("line.sdp")), QStringLiteral("--values"),
                 bench.filePath(QStringLiteral("bad.csv"))});
    QVERIFY(station.process.waitForFinished(60000));
    station.collect();
    QCOMPARE(station.process.exitCode(), 2);
    QVERIFY2(station.err.contains(QStringLiteral("строка 1, %1: ").arg(Port)), qPrintable(station.err));
    QVERIFY2(station.err.contains(QStringLiteral("station not started; nothing was written")), qPrintable(station.err));
    QVERIFY(station.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
