#include <QtTest>

#include <csignal>

#include "files/clock.h"
#include "files/journal.h"
#include "files/parametrfile.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/groupleaderprocess.h"
#include "tests/support/modembench.h"
#include "tests/support/postgresserver.h"

namespace {

// Generous: two stations and their flashers share a busy machine with the rest of the suite.
const int WaitMs = 180000;
const QString Serial = QStringLiteral("Серийный номер");
const QString Apn = QStringLiteral("Точка доступа (APN)");
const QString TableName = QStringLiteral("batch.csv");
const QRegularExpression JournalNotUpdated(QStringLiteral("journal not updated|журнал не обновлён"));

// The demo's KVG100 with its defaults: the parameter file every station writes, and the fields read back.
class Kvg100
{
public:
    Kvg100()
    {
        QString title;
        QString help;
        if (ConfigReader().read(QStringLiteral(SD_TESTDATA "/../../demo/config/setupdevice.xml"), devices, title, help))
            model = Device::findById(devices, QStringLiteral("KVG100"));
        for (Parametr *parametr : model ? model->parametrs() : QList<Parametr *>())
            parametr->setValue(parametr->defaultValue());
    }
    ~Kvg100() { qDeleteAll(devices); }
    Q_DISABLE_COPY(Kvg100)

    bool isValid() const { return model && parametr(Serial) && parametr(Apn); }
    bool saveFile(const QString &path) const { return saveParametrFile(path, model); }
    QByteArray withSerial(QByteArray image, const QString &serial) const
    {
        putField(image, model->baseOffset() + parametr(Serial)->offset(), parametr(Serial)->len(), serial);
        return image;
    }
    QString field(const QByteArray &image, const QString &name) const
    {
        QByteArray whole = image.leftJustified(ImageSize, '\xFF');
        return parametrFromImage(whole.constData(), model->baseOffset(), parametr(name));
    }

private:
    Parametr *parametr(const QString &name) const
    {
        for (Parametr *parametr : model->parametrs()) {
            if (parametr->name() == name)
                return parametr;
        }
        return nullptr;
    }

    QList<Device *> devices;
    Device *model = nullptr;
};

// A station on a bus of its own: a virtual modem runs it in its own workspace, beside its own modems,
// all unplugged at the start.
class LineStation
{
public:
    ~LineStation() { stop(); }

    bool isValid() const { return bench.isValid(); }
    QString filePath(const QString &name) const { return bench.filePath(name); }
    bool control(const QString &line) const { return bench.control(line); }

    void addModems(int count, const QByteArray &image)
    {
        for (int i = 0; i < count; ++i)
            eeproms << bench.addModem(QStringLiteral("KVG100"), image);
        bench.setStartUnplugged(true);
    }
    // "plug 1; plug 2; ..." over every modem, for the verb given.
    QString everyModem(const QString &verb) const
    {
        QStringList commands;
        for (int number = 1; number <= eeproms.size(); ++number)
            commands << QStringLiteral("%1 %2").arg(verb).arg(number);
        return commands.join(QStringLiteral("; "));
    }
    QByteArray eeprom(int number) const { return ModemBench::readBytes(eeproms.at(number - 1)); }
    bool setEeprom(int number, const QByteArray &image) const
    {
        return ModemBench::writeBytes(eeproms.at(number - 1), image);
    }

    void start(const QString &journal, const QStringList &options)
    {
        out.clear();
        err.clear();
        bench.start(process, ModemBench::companion(),
                    QStringList{QStringLiteral("station"), filePath(QStringLiteral("line.sdp")), QStringLiteral("--values"),
                                filePath(TableName), QStringLiteral("--journal"), journal} + options);
    }
    // Whether the station has started serving: the virtual modem's FIFO is there and the station said so.
    bool isServing()
    {
        collect();
        return QFile::exists(bench.controlPath()) && err.contains(QStringLiteral("station: writing"));
    }
    void collect()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
    QStringList lines()
    {
        collect();
        return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString said() { collect(); return out + err; }
    // Where the virtual modem plugged modem number last, as the station names the place.
    QString placeOf(int number)
    {
        collect();
        static const QRegularExpression plugged(
            QStringLiteral("^virtualmodem: plugged (?:modem (\\d+), )?.* at /dev/bus/usb/(\\d{3})/(\\d{3})$"),
            QRegularExpression::MultilineOption);
        QString place;
        QRegularExpressionMatchIterator it = plugged.globalMatch(err);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            // A single modem goes without its number.
            if ((match.captured(1).isEmpty() ? 1 : match.captured(1).toInt()) == number)
                place = QStringLiteral("usb:%1:%2").arg(match.captured(2), match.captured(3));
        }
        return place;
    }
    // The station's line about modem number at its last place; empty while there is none.
    QString lineOf(int number)
    {
        const QString place = placeOf(number);
        const QStringList all = lines();
        for (const QString &line : all) {
            if (!place.isEmpty() && line.startsWith(place + QLatin1Char(' ')))
                return line;
        }
        return QString();
    }
    // Interrupts the station and waits for its summary; its exit code, -1 when it did not end.
    int interrupt()
    {
        ::kill(pid_t(process.processId()), SIGINT);
        if (!process.waitForFinished(WaitMs))
            return -1;
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Later starts lead a process group of their own, as a shell starts a command.
    void setOwnGroup(bool own) { process.setLeadsGroup(own); }
    // The terminal's Ctrl+C: SIGINT to the station's whole group, its virtual modem and flashers among them.
    bool interruptGroup() { return process.signalGroup(SIGINT); }
    // Waits for the station to end on its own; its exit code, -1 when it did not end.
    int waitForEnd()
    {
        if (!process.waitForFinished(WaitMs))
            return -1;
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Later starts see their clock this far ahead, as if that long had passed.
    void setClockShift(int seconds)
    {
        const QString file = filePath(QStringLiteral("clock-shift"));
        ModemBench::writeBytes(file, QByteArray::number(seconds));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(Clock::ShiftFileVariable), file);
        process.setProcessEnvironment(environment);
    }
    // The station the virtual modem runs; 0 when there is none.
    qint64 commandPid() const
    {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
        return children.open(QIODevice::ReadOnly) ? children.readAll().trimmed().split(' ').value(0).toLongLong() : 0;
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            // Leading its group, the station goes with its virtual modem instead of running on alone.
            process.signalGroup(SIGKILL);
            process.kill();
            process.waitForFinished(WaitMs);
        }
    }

private:
    ModemBench bench;
    GroupLeaderProcess process;
    QString out;
    QString err;
    QStringList eeproms;
};

// The journal the stations of a case share: an SQLite file both reach, or a PostgreSQL server of the test's
// own whose schema its owner made, each station logging in under the station role.
class SharedJournal
{
public:
    bool open(bool postgres, QString *why)
    {
        if (!postgres) {
            owner = dir.filePath(QStringLiteral("journal.sqlite"));
            return dir.isValid();
        }
        if (!server.start(why))
            return false;
        owner = server.journalAddress();
        Journal journal(owner);
        return journal.open(why);
    }
    // The address station number logs in with.
    QString stationAddress(int number, QString *why)
    {
        if (!owner.startsWith(QStringLiteral("postgresql:")))
            return owner;
        const QString login = QStringLiteral("line%1").arg(number);
        return server.stationAddress(login, why);
    }
    PostgresServer &postgres() { return server; }
    QList<JournalEntry> entries(QString *error) const
    {
        Journal journal(owner);
        if (!journal.open(error))
            return {};
        return journal.entries(QDateTime(), QString(), error);
    }

private:
    QTemporaryDir dir;
    PostgresServer server;
    QString owner;
};

bool writeText(const QString &path, const QString &text)
{
    return ModemBench::writeBytes(path, text.toUtf8());
}

// A table of rows handed out in order: row n sets the APN "<prefix>NN.line".
QString orderedTable(const QString &prefix, int rows)
{
    QString text = Apn + QLatin1Char('\n');
    for (int row = 1; row <= rows; ++row)
        text += QStringLiteral("%1%2.line\n").arg(prefix).arg(row, 2, 10, QLatin1Char('0'));
    return text;
}

// A keyed table: serial SN-00n gets the APN "kNN.line".
QString keyedTable(int rows)
{
    QString text = Serial + QLatin1Char(';') + Apn + QLatin1Char('\n');
    for (int row = 1; row <= rows; ++row)
        text += QStringLiteral("SN-%1;k%2.line\n").arg(row, 3, 10, QLatin1Char('0')).arg(row, 2, 10, QLatin1Char('0'));
    return text;
}

// The row an APN of those tables names ("r07.line" -> 7), 0 when none.
int rowOf(const QString &apn)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z](\\d\\d)\\.line$"));
    const QRegularExpressionMatch match = pattern.match(apn);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString serialOf(int key)
{
    return QStringLiteral("SN-%1").arg(key, 3, 10, QLatin1Char('0'));
}

} // namespace

class tst_Line : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyRowOnce_data();
    void everyRowOnce();
    void serverGoneMidWrite();
    void editedTable_data();
    void editedTable();
    void restartedStation_data();
    void restartedStation();
    void outageLongerThanTimeout_data();
    void outageLongerThanTimeout();
    void writtenModemPluggedAgain_data();
    void writtenModemPluggedAgain();
    void stationKilledMidWrite();
    void interruptedFromTerminal();

private:
    bool prepare(bool postgres, SharedJournal &journal, LineStation &a, LineStation &b, QStringList *addresses);

    QScopedPointer<Kvg100> kvg;
    QByteArray blank;
};

void tst_Line::initTestCase()
{
    // The description file reader narrates every field it reads.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    kvg.reset(new Kvg100);
}

void tst_Line::init()
{
    QVERIFY(kvg->isValid());
    if (blank.isEmpty()) {
        ModemBench bench;
        blank = bench.newEeprom(QStringLiteral("KVG100"));
    }
    QVERIFY(!blank.isEmpty());
}

// The journal, the stations' workspaces with the parameter file, and the stations' journal addresses.
bool tst_Line::prepare(bool postgres, SharedJournal &journal, LineStation &a, LineStation &b, QStringList *addresses)
{
    QString why;
    if (!journal.open(postgres, &why)) {
        qWarning().noquote() << why;
        return false;
    }
    for (LineStation *station : {&a, &b}) {
        if (!station->isValid() || !kvg->saveFile(station->filePath(QStringLiteral("line.sdp"))))
            return false;
        *addresses << journal.stationAddress(addresses->size() + 1, &why);
        if (addresses->last().isEmpty()) {
            qWarning().noquote() << why;
            return false;
        }
    }
    return true;
}

void tst_Line::everyRowOnce_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<int>("rounds");

    QTest::newRow("rows in order, 3 rounds of 3+3, sqlite") << false << false << 3;
    QTest::newRow("rows in order, 3 rounds of 3+3, postgresql") << true << false << 3;
    QTest::newRow("the same keys on both buses, sqlite") << false << true << 1;
    QTest::newRow("the same keys on both buses, postgresql") << true << true << 1;
}

// Two stations on two buses, their modems plugged at the same moment, round after round: every row goes
// into exactly one modem. Keyed, each key's row goes into one of the two modems that have it; the other is
// refused and left as it was.
void tst_Line::everyRowOnce()
{
    QFETCH(bool, postgres);
    QFETCH(bool, keyed);
    QFETCH(int, rounds);

    QString why;
    if (postgres && PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    const int perBus = 3;
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(postgres, journal, a, b, &addresses));
    const QString table = keyed ? keyedTable(perBus) : orderedTable(QStringLiteral("r"), rounds * 2 * perBus);
    const QList<LineStation *> line{&a, &b};
    for (int s = 0; s < 2; ++s) {
        QVERIFY(writeText(line.at(s)->filePath(TableName), table));
        line.at(s)->addModems(perBus, blank);
        line.at(s)->start(addresses.at(s), keyed ? QStringList() : QStringList{QStringLiteral("--next")});
    }
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing() && b.isServing(), qPrintable(a.said() + b.said()), WaitMs);

    // What each modem got: its APN, with the serial it had.
    QStringList written;
    int refusals[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        // New modems on both buses: the same serials on both when keyed.
        QList<QByteArray> before[2];
        for (int s = 0; s < 2; ++s) {
            for (int number = 1; number <= perBus; ++number) {
                const QString serial = keyed ? serialOf(number) : QStringLiteral("%1%2-%3").arg(QChar('A' + s)).arg(round).arg(number);
                before[s] << kvg->withSerial(blank, serial);
                QVERIFY(line.at(s)->setEeprom(number, before[s].last()));
            }
        }
        QVERIFY(a.control(a.everyModem(QStringLiteral("plug"))));
        QVERIFY(b.control(b.everyModem(QStringLiteral("plug"))));
        const int expected = (round + 1) * perBus;
        QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= expected && b.lines().size() >= expected,
                                  qPrintable(a.said() + b.said()), WaitMs);
        for (int s = 0; s < 2; ++s) {
            for (int number = 1; number <= perBus; ++number) {
                const QString said = line.at(s)->lineOf(number);
                const QByteArray after = line.at(s)->eeprom(number);
                if (said.contains(QStringLiteral(": written and verified"))) {
                    QCOMPARE(kvg->field(after, Serial), kvg->field(before[s].at(number - 1), Serial));
                    written << kvg->field(after, Apn);
                } else {
                    // Refused, and left as it was.
                    QVERIFY2(keyed && said.contains(QStringLiteral(": refused: ")), qPrintable(said));
                    QCOMPARE(after.toHex(), before[s].at(number - 1).toHex());
                    ++refusals[s];
                }
            }
        }
        QVERIFY(a.control(a.everyModem(QStringLiteral("unplug"))));
        QVERIFY(b.control(b.everyModem(QStringLiteral("unplug"))));
        // Gone from the bus before their files are new modems' again.
        QTRY_VERIFY2_WITH_TIMEOUT(a.said().count(QStringLiteral("virtualmodem: unplugged")) >= (round + 1) * perBus
                                          && b.said().count(QStringLiteral("virtualmodem: unplugged")) >= (round + 1) * perBus,
                                  qPrintable(a.said() + b.said()), WaitMs);
    }
    QCOMPARE(a.interrupt(), refusals[0] > 0 ? 1 : 0);
    QCOMPARE(b.interrupt(), refusals[1] > 0 ? 1 : 0);

    // Every row exactly once, in the modems and in the journal.
    QStringList rows;
    const int tableRows = keyed ? perBus : rounds * 2 * perBus;
    for (int row = 1; row <= tableRows; ++row)
        rows << QStringLiteral("%1%2.line").arg(keyed ? 'k' : 'r').arg(row, 2, 10, QLatin1Char('0'));
    written.sort();
    QCOMPARE(written, rows);
    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList journaled;
    int journaledRefusals = 0;
    for (const JournalEntry &entry : entries) {
        QVERIFY2(entry.result != QString(JournalResult::Started), qPrintable(entry.place));
        if (entry.result == QString(JournalResult::Written))
            journaled << QStringLiteral("%1%2.line").arg(keyed ? 'k' : 'r').arg(entry.row, 2, 10, QLatin1Char('0'));
        else if (entry.result == QString(JournalResult::Refused))
            ++journaledRefusals;
    }
    journaled.sort();
    QCOMPARE(journaled, rows);
    QCOMPARE(journaledRefusals, refusals[0] + refusals[1]);
    QCOMPARE(journaledRefusals, keyed ? perBus : 0);
}

// The server goes away while a modem on each bus is in the middle of its write: the station says it wrote the
// modem and that the journal was not updated. Once the server is back (station A running on, station B started
// again), plugged in again, no modem is written twice, those the outage kept from writing are written, and the
// journal has every key «записан» once.
void tst_Line::serverGoneMidWrite()
{
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    const int perBus = 2;
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(true, journal, a, b, &addresses));
    const QList<LineStation *> line{&a, &b};
    QList<QByteArray> before[2];
    for (int s = 0; s < 2; ++s) {
        QVERIFY(writeText(line.at(s)->filePath(TableName), keyedTable(2 * perBus)));
        line.at(s)->addModems(perBus, blank);
        for (int number = 1; number <= perBus; ++number) {
            before[s] << kvg->withSerial(blank, serialOf(s * perBus + number));
            QVERIFY(line.at(s)->setEeprom(number, before[s].last()));
        }
        line.at(s)->start(addresses.at(s), {});
    }
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing() && b.isServing(), qPrintable(a.said() + b.said()), WaitMs);

    // Modem 1 of each bus held after its first block, its entry started; the server stops meanwhile.
    for (LineStation *station : line) {
        QVERIFY(station->control(QStringLiteral("hold 1 1")));
        QVERIFY(station->control(station->everyModem(QStringLiteral("plug"))));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("virtualmodem: holding modem 1,"))
                                      && b.said().contains(QStringLiteral("virtualmodem: holding modem 1,")),
                              qPrintable(a.said() + b.said()), WaitMs);
    journal.postgres().stop();
    for (LineStation *station : line)
        QVERIFY(station->control(QStringLiteral("release 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= perBus && b.lines().size() >= perBus,
                              qPrintable(a.said() + b.said()), WaitMs);
    QList<QByteArray> first[2];
    for (int s = 0; s < 2; ++s) {
        for (int number = 1; number <= perBus; ++number) {
            const QString said = line.at(s)->lineOf(number);
            first[s] << line.at(s)->eeprom(number);
            if (number == 1)
                QVERIFY2(said.contains(QStringLiteral(": written and verified")) && said.contains(JournalNotUpdated),
                         qPrintable(said));
            if (said.contains(QStringLiteral(": written and verified")))
                QCOMPARE(rowOf(kvg->field(first[s].last(), Apn)), s * perBus + number);
            else
                QCOMPARE(first[s].last().toHex(), before[s].at(number - 1).toHex());
        }
    }

    // Station B stops while the server is still gone: a result it could not deliver makes its exit code.
    QCOMPARE(b.interrupt(), 1);

    // A goes on and meets the server again; B starts again. Every modem is plugged in again.
    QVERIFY2(journal.postgres().restart(&why), qPrintable(why));
    QVERIFY(a.control(a.everyModem(QStringLiteral("unplug")) + QStringLiteral("; ") + a.everyModem(QStringLiteral("plug"))));
    b.start(addresses.at(1), {});
    QTRY_VERIFY2_WITH_TIMEOUT(b.isServing(), qPrintable(b.said()), WaitMs);
    QVERIFY(b.control(b.everyModem(QStringLiteral("plug"))));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 2 * perBus && b.lines().size() >= perBus,
                              qPrintable(a.said() + b.said()), WaitMs);
    for (int s = 0; s < 2; ++s) {
        for (int number = 1; number <= perBus; ++number) {
            const QString said = line.at(s)->lineOf(number);
            const QByteArray after = line.at(s)->eeprom(number);
            if (first[s].at(number - 1) != before[s].at(number - 1)) {
                QVERIFY2(said.contains(QStringLiteral(": refused: ")), qPrintable(said));
                QCOMPARE(after.toHex(), first[s].at(number - 1).toHex());
            } else {
                QVERIFY2(said.contains(QStringLiteral(": written and verified")), qPrintable(said));
                QCOMPARE(rowOf(kvg->field(after, Apn)), s * perBus + number);
            }
        }
    }
    // Each refused a modem plugged in again.
    QCOMPARE(a.interrupt(), 1);
    QCOMPARE(b.interrupt(), 1);

    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList keys;
    for (const JournalEntry &entry : entries) {
        QVERIFY2(entry.result != QString(JournalResult::Started), qPrintable(entry.key));
        if (entry.result == QString(JournalResult::Written))
            keys << entry.key;
    }
    keys.sort();
    QCOMPARE(keys, (QStringList{serialOf(1), serialOf(2), serialOf(3), serialOf(4)}));
}

void tst_Line::editedTable_data()
{
    QTest::addColumn<bool>("postgres");

    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

// Station A writes rows 1 and 2 of a table of four in order. One cell of row 3 is edited, and station B,
// started with that table while A runs, refuses to start: it names row 3 and the two rows written, and
// nothing is written. Told to with --new-batch, it starts the table as a new batch, from its row 1.
void tst_Line::editedTable()
{
    QFETCH(bool, postgres);

    QString why;
    if (postgres && PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(postgres, journal, a, b, &addresses));
    const QString table = orderedTable(QStringLiteral("r"), 4);
    QVERIFY(writeText(a.filePath(TableName), table));
    a.addModems(2, blank);
    a.start(addresses.at(0), {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    QVERIFY(a.control(a.everyModem(QStringLiteral("plug"))));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 2, qPrintable(a.said()), WaitMs);
    for (int number = 1; number <= 2; ++number)
        QVERIFY2(a.lineOf(number).contains(QStringLiteral(": written and verified")), qPrintable(a.said()));

    QString edited = table;
    edited.replace(QStringLiteral("r03.line"), QStringLiteral("x03.line"));
    QVERIFY(writeText(b.filePath(TableName), edited));
    b.addModems(1, blank);
    b.start(addresses.at(1), {QStringLiteral("--next")});
    QCOMPARE(b.waitForEnd(), 2);
    const QString refused = b.said();
    for (const QString &told : {QStringLiteral("таблица изменилась"), QStringLiteral(": изменена строка 3;"),
                                QStringLiteral("записано строк: 2 с "), QStringLiteral("нужен --new-batch\n"),
                                QStringLiteral("station not started; nothing was written")})
        QVERIFY2(refused.contains(told), qPrintable(told + QStringLiteral(" not in:\n") + refused));
    QString error;
    QCOMPARE(journal.entries(&error).size(), 2);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    b.start(addresses.at(1), {QStringLiteral("--next"), QStringLiteral("--new-batch")});
    QTRY_VERIFY2_WITH_TIMEOUT(b.isServing(), qPrintable(b.said()), WaitMs);
    QVERIFY(b.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(!b.lineOf(1).isEmpty(), qPrintable(b.said()), WaitMs);
    QVERIFY2(b.lineOf(1).contains(QStringLiteral(": written and verified")), qPrintable(b.said()));
    QCOMPARE(kvg->field(b.eeprom(1), Apn), QStringLiteral("r01.line"));
    QCOMPARE(a.interrupt(), 0);
    QCOMPARE(b.interrupt(), 0);

    // Two batches under the one file name: rows 1 and 2 of the first, row 1 of the edited one.
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QMap<QString, QList<int>> written;
    for (const JournalEntry &entry : entries) {
        QCOMPARE(entry.result, QString(JournalResult::Written));
        QCOMPARE(entry.table, TableName);
        written[entry.batch] << entry.row;
    }
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.value(entries.last().batch), QList<int>{1});
    QList<int> first = written.value(entries.first().batch);
    std::sort(first.begin(), first.end());
    QCOMPARE(first, (QList<int>{1, 2}));
}

void tst_Line::restartedStation_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("newBatch");

    QTest::newRow("a cut-off row handed out again, sqlite") << false << false;
    QTest::newRow("a cut-off row handed out again, postgresql") << true << false;
    QTest::newRow("a new batch under an old file name, sqlite") << false << true;
    QTest::newRow("a new batch under an old file name, postgresql") << true << true;
}

// Rows in order, 2 + 1 modems for a table of three; station A is restarted with a new modem. A row whose
// write was cut off goes to it; or, with a new table under the old file name, that table's first row does.
void tst_Line::restartedStation()
{
    QFETCH(bool, postgres);
    QFETCH(bool, newBatch);

    QString why;
    if (postgres && PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(postgres, journal, a, b, &addresses));
    const QList<LineStation *> line{&a, &b};
    for (int s = 0; s < 2; ++s) {
        QVERIFY(writeText(line.at(s)->filePath(TableName), orderedTable(QStringLiteral("r"), 3)));
        line.at(s)->addModems(2 - s, blank);
        line.at(s)->start(addresses.at(s), {QStringLiteral("--next")});
    }
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing() && b.isServing(), qPrintable(a.said() + b.said()), WaitMs);
    if (!newBatch) {
        QVERIFY(a.control(QStringLiteral("cut 1 0")));
        QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("is cut after 0 more")), qPrintable(a.said()), WaitMs);
    }
    for (LineStation *station : line)
        QVERIFY(station->control(station->everyModem(QStringLiteral("plug"))));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 2 && b.lines().size() >= 1, qPrintable(a.said() + b.said()), WaitMs);

    QList<int> rows;
    int cutRow = 0;
    for (int s = 0; s < 2; ++s) {
        for (int number = 1; number <= 2 - s; ++number) {
            const QString said = line.at(s)->lineOf(number);
            if (!newBatch && s == 0 && number == 1) {
                static const QRegularExpression failed(QStringLiteral(" row (\\d+): FAILED: "));
                const QRegularExpressionMatch match = failed.match(said);
                QVERIFY2(match.hasMatch(), qPrintable(said));
                cutRow = match.captured(1).toInt();
                rows << cutRow;
                continue;
            }
            QVERIFY2(said.contains(QStringLiteral(": written and verified")), qPrintable(said));
            rows << rowOf(kvg->field(line.at(s)->eeprom(number), Apn));
        }
    }
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (QList<int>{1, 2, 3}));
    QCOMPARE(a.interrupt(), newBatch ? 0 : 1);
    QCOMPARE(b.interrupt(), 0);

    // Restarted, with a new modem in place of modem 1.
    if (newBatch)
        QVERIFY(writeText(a.filePath(TableName), orderedTable(QStringLiteral("s"), 2)));
    QVERIFY(a.setEeprom(1, kvg->withSerial(blank, QStringLiteral("NEW-1"))));
    // A table changed under its name starts only when told to.
    a.start(addresses.at(0), newBatch ? QStringList{QStringLiteral("--next"), QStringLiteral("--new-batch")}
                                      : QStringList{QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    QVERIFY(a.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(!a.lineOf(1).isEmpty(), qPrintable(a.said()), WaitMs);
    QVERIFY2(a.lineOf(1).contains(QStringLiteral(": written and verified")), qPrintable(a.said()));
    const QString apn = kvg->field(a.eeprom(1), Apn);
    QCOMPARE(apn, newBatch ? QStringLiteral("s01.line") : QStringLiteral("r%1.line").arg(cutRow, 2, 10, QLatin1Char('0')));
    QCOMPARE(a.interrupt(), 0);

    // In the journal: each row of each batch written once, the two batches apart though their file is one.
    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QMap<QString, QList<int>> written;
    for (const JournalEntry &entry : entries) {
        QVERIFY2(entry.result != QString(JournalResult::Started), qPrintable(entry.place));
        if (entry.result == QString(JournalResult::Written)) {
            QCOMPARE(entry.table, TableName);
            written[entry.batch] << entry.row;
        }
    }
    QCOMPARE(written.size(), newBatch ? 2 : 1);
    QList<QList<int>> batches = written.values();
    for (QList<int> &batch : batches)
        std::sort(batch.begin(), batch.end());
    std::sort(batches.begin(), batches.end(), [](const QList<int> &x, const QList<int> &y) { return x.size() > y.size(); });
    QCOMPARE(batches.first(), (QList<int>{1, 2, 3}));
    if (newBatch)
        QCOMPARE(batches.last(), QList<int>{1});
}

// Ctrl+C in the terminal reaches the station's whole process group while two modems are in the middle of
// their writes: the flashers are in groups of their own, so both writes finish and are recorded. The virtual
// modem in the group ends its station as well (SIGTERM), a second interrupt, which says what it waits for.
void tst_Line::interruptedFromTerminal()
{
    SharedJournal journal;
    LineStation a;
    QString why;
    QVERIFY2(journal.open(false, &why), qPrintable(why));
    QVERIFY(a.isValid() && kvg->saveFile(a.filePath(QStringLiteral("line.sdp"))));
    QVERIFY(writeText(a.filePath(TableName), orderedTable(QStringLiteral("r"), 2)));
    a.addModems(2, blank);
    a.setOwnGroup(true);
    // Told, each run's stages show on standard error.
    a.start(journal.stationAddress(1, &why), {QStringLiteral("--next"), QStringLiteral("-v")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);

    // A modem held after a block holds the whole bus: the held one goes on block by block until both runs have
    // begun their writes, and neither has ended.
    const auto writing = [&a](int number) {
        return a.said().contains(a.placeOf(number) + QStringLiteral(": запись\n")) && a.lineOf(number).isEmpty();
    };
    static const QRegularExpression holding(QStringLiteral("virtualmodem: holding modem (\\d),"));
    QVERIFY(a.control(QStringLiteral("hold 1 0; hold 2 0; ") + a.everyModem(QStringLiteral("plug"))));
    for (int holds = 1;; ++holds) {
        QTRY_VERIFY2_WITH_TIMEOUT(a.said().count(holding) >= holds, qPrintable(a.said()), WaitMs);
        QVERIFY2(a.lineOf(1).isEmpty() && a.lineOf(2).isEmpty(), qPrintable(a.said()));
        if (writing(1) && writing(2))
            break;
        QRegularExpressionMatchIterator it = holding.globalMatch(a.said());
        QString held;
        while (it.hasNext())
            held = it.next().captured(1);
        QVERIFY(a.control(QStringLiteral("release %1; hold %1 0").arg(held)));
    }
    QVERIFY(a.interruptGroup());
    QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("station: waiting for ")), qPrintable(a.said()), WaitMs);
    QVERIFY(a.control(QStringLiteral("release 1; release 2")));
    QCOMPARE(a.waitForEnd(), 0);

    const QString said = a.said();
    QVERIFY2(said.contains(QStringLiteral("station: stopping after the 2 write(s) in progress\n")), qPrintable(said));
    for (int number = 1; number <= 2; ++number) {
        QVERIFY2(said.contains(QStringLiteral("station: waiting for 2 write(s) in progress to finish: "))
                         && said.contains(a.placeOf(number) + QStringLiteral(" in ")),
                 qPrintable(said));
        QVERIFY2(a.lineOf(number).contains(QStringLiteral(": written and verified")), qPrintable(said));
    }
    QVERIFY2(said.contains(QStringLiteral("station: 2 written, 0 failed, 0 refused\n")), qPrintable(said));
    QList<int> rows{rowOf(kvg->field(a.eeprom(1), Apn)), rowOf(kvg->field(a.eeprom(2), Apn))};
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (QList<int>{1, 2}));

    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QList<int> journaled;
    for (const JournalEntry &entry : entries) {
        QCOMPARE(entry.result, QString(JournalResult::Written));
        journaled << entry.row;
    }
    std::sort(journaled.begin(), journaled.end());
    QCOMPARE(journaled, (QList<int>{1, 2}));
}

void tst_Line::outageLongerThanTimeout_data()
{
    QTest::addColumn<bool>("givenBack");

    QTest::newRow("the station delivers when the server is back") << false;
    QTest::newRow("its rows given back meanwhile: a conflict") << true;
}

// The server is gone longer than the claim time-out while station A holds a result in its outbox; station B,
// its clock past the time-out, plugs modems as soon as the server is back. B gets other rows: A's claim holds
// while its entry is started. Given back by hand with A stopped, the row goes into a modem of B's, and A's
// late result marks both entries as a conflict.
void tst_Line::outageLongerThanTimeout()
{
    QFETCH(bool, givenBack);
    QString why;
    if (PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(true, journal, a, b, &addresses));
    for (LineStation *station : {&a, &b})
        QVERIFY(writeText(station->filePath(TableName), orderedTable(QStringLiteral("r"), 4)));
    a.addModems(1, blank);
    b.addModems(2, blank);
    b.setClockShift(Journal::ClaimTimeoutS + 60);
    a.start(addresses.at(0), {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    // A's modem held in the middle of its write while the server goes (a single modem goes without its number).
    QVERIFY(a.control(QStringLiteral("hold 1 1; plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("virtualmodem: holding ")), qPrintable(a.said()), WaitMs);
    journal.postgres().stop();
    QVERIFY(a.control(QStringLiteral("release 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 1, qPrintable(a.said()), WaitMs);
    QVERIFY2(a.lineOf(1).contains(JournalNotUpdated), qPrintable(a.said()));
    QCOMPARE(kvg->field(a.eeprom(1), Apn), QStringLiteral("r01.line"));
    if (givenBack)
        QCOMPARE(a.interrupt(), 1);
    QVERIFY2(journal.postgres().restart(&why), qPrintable(why));
    if (givenBack) {
        // As an engineer would, past the time-out: the row named with its modem, its entry closed.
        QProcess release;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(Clock::ShiftFileVariable), b.filePath(QStringLiteral("clock-shift")));
        release.setProcessEnvironment(environment);
        release.start(ModemBench::companion(), {QStringLiteral("journal"), QStringLiteral("--journal"),
                                                journal.postgres().journalAddress(), QStringLiteral("--release")});
        QVERIFY(release.waitForFinished(WaitMs));
        const QString released = QString::fromUtf8(release.readAllStandardOutput() + release.readAllStandardError());
        QCOMPARE(released.count(QStringLiteral("released: ")), 1);
    }
    // B plugs its modems as soon as the server is back, before A's next delivery.
    b.start(addresses.at(1), {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(b.isServing(), qPrintable(b.said()), WaitMs);
    QVERIFY(b.control(b.everyModem(QStringLiteral("plug"))));
    QTRY_VERIFY2_WITH_TIMEOUT(b.lines().size() >= 2, qPrintable(b.said()), WaitMs);
    QList<int> rowsOfB;
    for (int number = 1; number <= 2; ++number) {
        QVERIFY2(b.lineOf(number).contains(QStringLiteral(": written and verified")), qPrintable(b.said()));
        rowsOfB << rowOf(kvg->field(b.eeprom(number), Apn));
    }
    std::sort(rowsOfB.begin(), rowsOfB.end());
    QCOMPARE(rowsOfB, givenBack ? (QList<int>{1, 2}) : (QList<int>{2, 3}));
    if (givenBack) {
        // A again: what its outbox kept goes in first, and meets B's entry.
        a.start(addresses.at(0), {QStringLiteral("--next")});
        QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
        QCOMPARE(a.said().count(QString::fromUtf8("конфликт: строка 1 ")), 1);
    }
    QCOMPARE(a.interrupt(), givenBack ? 1 : 0);
    QCOMPARE(b.interrupt(), 0);

    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QMap<int, QStringList> results;
    for (const JournalEntry &entry : entries) {
        results[entry.row] << entry.result;
        QCOMPARE(!entry.conflict.isEmpty(), givenBack && entry.row == 1);
    }
    const QStringList once{QString(JournalResult::Written)};
    QCOMPARE(results.value(1), givenBack ? (QStringList{QString(JournalResult::Conflict), QString(JournalResult::Written)})
                                         : once);
    QCOMPARE(results.value(2), once);
    QCOMPARE(results.value(3), givenBack ? QStringList() : once);
}

void tst_Line::writtenModemPluggedAgain_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("serial");

    QTest::newRow("known by its serial, its values changed since, sqlite") << false << QStringLiteral("SN-77");
    QTest::newRow("a blank serial, known by the values it holds, postgresql") << true << QString();
}

// A modem written with a row and plugged in again is refused, not given the next row.
void tst_Line::writtenModemPluggedAgain()
{
    QFETCH(bool, postgres);
    QFETCH(QString, serial);
    QString why;
    if (postgres && PostgresServer::binDir(&why).isEmpty())
        QSKIP(qPrintable(why));
    SharedJournal journal;
    LineStation a;
    LineStation b;
    QStringList addresses;
    QVERIFY(prepare(postgres, journal, a, b, &addresses));
    QVERIFY(writeText(a.filePath(TableName), orderedTable(QStringLiteral("r"), 3)));
    a.addModems(1, serial.isEmpty() ? blank : kvg->withSerial(blank, serial));
    a.start(addresses.at(0), {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    QVERIFY(a.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 1, qPrintable(a.said()), WaitMs);
    QVERIFY2(a.lineOf(1).contains(QStringLiteral(": written and verified")), qPrintable(a.said()));
    QCOMPARE(kvg->field(a.eeprom(1), Apn), QStringLiteral("r01.line"));
    QVERIFY(a.control(QStringLiteral("unplug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("virtualmodem: unplugged")), qPrintable(a.said()), WaitMs);
    // Known by its serial, the modem needs not hold what was written.
    if (!serial.isEmpty())
        QVERIFY(a.setEeprom(1, kvg->withSerial(blank, serial)));
    const QByteArray before = a.eeprom(1);
    QVERIFY(a.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 2, qPrintable(a.said()), WaitMs);
    QVERIFY2(a.lineOf(1).contains(QString::fromUtf8(": refused: уже записан строкой 1 таблицы ")), qPrintable(a.said()));
    QCOMPARE(a.eeprom(1).toHex(), before.toHex());
    QCOMPARE(a.interrupt(), 1);
    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(1).result, QString(JournalResult::Refused));
}

// A station killed in the middle of a write: started again, it closes the entry as interrupted and names the
// modem; the row goes back, and the same modem plugged in again gets it.
void tst_Line::stationKilledMidWrite()
{
    SharedJournal journal;
    LineStation a;
    QString why;
    QVERIFY2(journal.open(false, &why), qPrintable(why));
    QVERIFY(a.isValid() && kvg->saveFile(a.filePath(QStringLiteral("line.sdp"))));
    QVERIFY(writeText(a.filePath(TableName), orderedTable(QStringLiteral("r"), 3)));
    a.addModems(1, kvg->withSerial(blank, QStringLiteral("SN-5")));
    const QString address = journal.stationAddress(1, &why);
    a.start(address, {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    QVERIFY(a.control(QStringLiteral("hold 1 1; plug 1")));
    // A single modem goes without its number.
    QTRY_VERIFY2_WITH_TIMEOUT(a.said().contains(QStringLiteral("virtualmodem: holding ")), qPrintable(a.said()), WaitMs);
    const qint64 station = a.commandPid();
    QVERIFY(station > 0);
    QCOMPARE(::kill(pid_t(station), SIGKILL), 0);
    // The virtual modem ends with its command, unplugging its modem.
    QVERIFY(a.interrupt() != 0);

    a.start(address, {QStringLiteral("--next")});
    QTRY_VERIFY2_WITH_TIMEOUT(a.isServing(), qPrintable(a.said()), WaitMs);
    const QString said = a.said();
    QVERIFY2(said.contains(QString::fromUtf8("запись 1 журнала прервана")) && said.contains(QStringLiteral("SN-5"))
                     && said.contains(QString::fromUtf8("гнездо ")),
             qPrintable(said));
    QVERIFY(a.control(QStringLiteral("plug 1")));
    QTRY_VERIFY2_WITH_TIMEOUT(a.lines().size() >= 1, qPrintable(a.said()), WaitMs);
    QVERIFY2(a.lineOf(1).contains(QStringLiteral(" row 1: written and verified")), qPrintable(a.said()));
    QCOMPARE(a.interrupt(), 0);
    QString error;
    const QList<JournalEntry> entries = journal.entries(&error);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).result, QString(JournalResult::Interrupted));
    QCOMPARE(entries.at(1).result, QString(JournalResult::Written));
    QCOMPARE(entries.at(1).row, 1);
}

QTEST_GUILESS_MAIN(tst_Line)
#include "tst_line.moc"
