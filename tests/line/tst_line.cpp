#include <QtTest>

#include <csignal>

#include "files/journal.h"
#include "files/parametrfile.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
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
            QStringLiteral("^virtualmodem: plugged modem (\\d+), .* at /dev/bus/usb/(\\d{3})/(\\d{3})$"),
            QRegularExpression::MultilineOption);
        QString place;
        QRegularExpressionMatchIterator it = plugged.globalMatch(err);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(1).toInt() == number)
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
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(WaitMs);
        }
    }

private:
    ModemBench bench;
    QProcess process;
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
        if (!server.createRole(QStringLiteral(SD_TESTDATA "/../../dist/journal-station-role.sql"),
                               QStringLiteral("setupdevice_station"), login, why))
            return QString();
        return server.journalAddress(login);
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

QTEST_GUILESS_MAIN(tst_Line)
#include "tst_line.moc"
