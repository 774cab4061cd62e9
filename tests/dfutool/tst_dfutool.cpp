#include <QtTest>

#include <QMutex>
#include <QProcess>
#include <QQueue>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include "files/appbasename.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/dfutarget.h"
#include "model/parametr.h"
#include "ui/settings.h"
#include "model/hexcodec.h"
#include "link/threadusb.h"
#include "tools/virtualmodem/dfubootloader.h"
#include "tools/virtualmodem/usbtestbed.h"
#include "tests/support/childrun.h"
#include "tests/support/eepromimage.h"

namespace {

const QString DataDir = QStringLiteral(SD_TESTDATA "/dfutool/");
const QString DemoFile = QStringLiteral(SD_DEMODIR "/config/setupdevice.xml");
// The tails are split at spaces into separate arguments, so no argument in them may contain a
// space.
const QString ReadTail = QStringLiteral("read --eeprom");
const QString WriteTail = QStringLiteral("flash --eeprom --force STDIN");
// Four bytes at 0x40, as a write of one field sends them.
const QByteArray FieldHex = ":0400400001020304B2\n:00000001FF\n";
// The data of the record above, kept apart for patching the expected EEPROM. The record's checksum
// must match it: 04+00+40+00+01+02+03+04 is 4E, and 100 minus 4E gives B2, all in hex.
const QByteArray FieldBytes = QByteArray::fromHex("01020304");
const int FieldAddress = 0x40;

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

using Bus = QList<QPair<int, int>>;

// The ids of a chip's bootloader, from the DFU target table.
QPair<int, int> idsOf(const QString &chip)
{
    // The index is used as it comes, so the chip has to be in the table; a new test row needs a
    // name the table knows.
    const DfuTarget &target = dfuTargets[dfuTargetIndex(chip)];
    return qMakePair(int(target.vendorId), int(target.productId));
}

// Flash contents no EEPROM operation would write: every test checks they stay.
QByteArray firmwareOf(const QString &chip)
{
    QByteArray bytes(int(dfuTargets[dfuTargetIndex(chip)].memorySize), '\0');
    // Multiplying by 13 runs through all 256 byte values, and the page number added shifts each
    // page, so neighbouring pages differ: byte 0 is 0, byte 256 is 1. A block written to the wrong
    // page therefore shows up.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13 + (i >> 8));
    return bytes;
}

// An EEPROM no other test modem holds: the seed in every byte, with its position.
QByteArray eepromOf(const QString &chip, char seed)
{
    QByteArray bytes(int(dfuTargets[dfuTargetIndex(chip)].eepromMemorySize), seed);
    // Every seventh byte carries its position divided by 8, the others the seed: byte 56 is 7,
    // byte 57 is the seed. The seed shows which modem was read or written, the positions show data
    // that was moved.
    for (int i = 0; i < bytes.size(); i += 7)
        bytes[i] = char(i >> 3);
    return bytes;
}

// The place of a device of the simulated bus, as the program names it.
QString placeOf(int address)
{
    // The address is decimal and padded to three digits, so 5 gives usb:001:005. The tool refuses
    // the unpadded form, as the badCommandLine rows show.
    return QStringLiteral("usb:001:%1").arg(address, 3, 10, QLatin1Char('0'));
}

// Looks in the same directory that the tests with real flashers pass as PATH, so a copy installed
// elsewhere does not count.
bool haveRealFlashers()
{
    return QFile::exists("/usr/bin/avrdude") && QFile::exists("/usr/bin/dfu-programmer");
}

// What a run that should have passed said, with its exit code: when a flasher crashed, the tool
// exits with the number of the signal that ended it, which tells a kill from a fault.
QByteArray failureOf(const ChildRun &run)
{
    return "exit code " + QByteArray::number(run.exitCode) + ": " + run.err;
}

} // namespace

class tst_DfuTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every data row, not once per test function, so rows
    // share neither files nor bus.
    void init();
    void cleanup();
    void read_data();
    void read();
    void write_data();
    void write();
    void failure_data();
    void failure();
    void badCommandLine_data();
    void badCommandLine();
    void noFlasher_data();
    void noFlasher();
    void noBootloaderOnBus_data();
    void noBootloaderOnBus();
    void otherBootloaderOnBus_data();
    void otherBootloaderOnBus();
    void bothFamiliesOnBus();
    void namedPlace_data();
    void namedPlace();
    void protectedMemory_data();
    void protectedMemory();
    void verifyFails_data();
    void verifyFails();
    void demoModelsOnRealFlashers_data();
    void demoModelsOnRealFlashers();

private:
    // Must come before runTool in a test that expects a flasher to be found; noFlasher leaves it
    // out on purpose.
    void installStandIn(const QString &version);
    // A null path means the default search path with the test's own bin directory in front; any
    // other value replaces PATH completely.
    ChildRun runTool(const QStringList &arguments, const QByteArray &input = QByteArray(),
                    const QString &path = QString());
    QStringList loggedCommands() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UsbTestbed> m_bus;
    QString m_eeprom;
    QString m_failure;
};

void tst_DfuTool::init()
{
    // A failed check in init() keeps the test function from running, so the tool is not started
    // against the machine's real USB bus.
    QVERIFY2(UsbTestbed::isUnderWrapper(), "run under umockdev-wrapper: the tool sees a simulated USB bus");
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("bin"));
    m_bus.reset(new UsbTestbed);
    m_eeprom.clear();
    m_failure.clear();
}

void tst_DfuTool::cleanup()
{
    // Runs after the test function has returned, when bootloaders that were its local variables
    // are already destroyed, so taking the bus down must not depend on them.
    m_bus.reset();
}

void tst_DfuTool::installStandIn(const QString &version)
{
    // The copy loses its version suffix because the tool searches PATH for the plain name. Which
    // version it faces shows only in the answer to --version.
    const QString target = m_dir->filePath("bin/dfu-programmer");
    // QFile::copy does not overwrite, so this works once per row. A failed check here returns from
    // this helper only: the row is marked as failed, but the caller carries on.
    QVERIFY(QFile::copy(DataDir + "dfu-programmer-" + version, target));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

ChildRun tst_DfuTool::runTool(const QStringList &arguments, const QByteArray &input, const QString &path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", path.isNull() ? m_dir->filePath("bin") + ":/usr/bin:/bin" : path);
    env.insert("DFU_FAKE_LOG", m_dir->filePath("log"));
    env.insert("DFU_FAKE_INPUT", m_dir->filePath("input"));
    env.insert("DFU_FAKE_EEPROM", m_eeprom);
    env.insert("DFU_FAKE_FAIL", m_failure);
    return runChild(QStringLiteral(DFU_TOOL), arguments, input, env);
}

QStringList tst_DfuTool::loggedCommands() const
{
    // The log has one command per line; skipping empty parts drops the one after the last line
    // feed.
    return QString::fromUtf8(fileContents(m_dir->filePath("log"))).split('\n', Qt::SkipEmptyParts);
}

// Stand-ins for dfu-programmer, with a device of the chip's ids on the bus.
void tst_DfuTool::read_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("eeprom");
    QTest::addColumn<QString>("expectedHex");
    QTest::addColumn<QString>("command");

    // The version decides the syntax: the older flasher has a dump-eeprom command, the newer one
    // takes read with --eeprom, and the tool must ask before it chooses.
    QTest::newRow("0.6.1 dump-eeprom") << "0.6.1" << "atmega32u4" << "eeprom-1024.bin"
                                       << "eeprom-1024.hex" << "atmega32u4 dump-eeprom";
    // The chip's name reaches the flasher in the spelling the caller used, capitals included.
    QTest::newRow("0.7.2 read --bin") << "0.7.2" << "ATmega32U4" << "eeprom-1024.bin"
                                      << "eeprom-1024.hex" << "ATmega32U4 read --eeprom --bin --force";
    // The chip has 4096 bytes of EEPROM, but only the first 2048 may be printed, as the expected
    // file holds no more.
    QTest::newRow("4096-byte chip capped at the image")
        << "0.6.1" << "at90usb1287" << "eeprom-4096.bin" << "eeprom-4096-first2048.hex"
        << "at90usb1287 dump-eeprom";
}

void tst_DfuTool::read()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QString, eeprom);
    QFETCH(QString, expectedHex);
    QFETCH(QString, command);

    installStandIn(version);
    // plug returns the device's address on the bus, and a positive value means success. Without
    // this device the tool would stop before running a flasher.
    QVERIFY(m_bus->plug(quint16(idsOf(chip).first), quint16(idsOf(chip).second)) > 0);
    m_eeprom = DataDir + eeprom;
    const ChildRun run = runTool({"DeviceDFU.exe", chip, "read", "--eeprom"});
    QVERIFY2(run.exitCode == 0, failureOf(run).constData());
    QCOMPARE(QString::fromLatin1(run.out), QString::fromLatin1(fileContents(DataDir + expectedHex)));
    // Comparing the whole list also proves that nothing else was run: one question for the
    // version, then one command.
    QCOMPARE(loggedCommands(), QStringList({"--version", command}));
}

void tst_DfuTool::write_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("handedOver");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("successLine");

    const QByteArray full = fileContents(DataDir + "eeprom-1024.hex");
    // Counts are in hex, so 0x0400 is 1024. The percentage refers to the data handed over, not to
    // the memory: 6 bytes into 1024 are reported as 100.00% too.
    const QByteArray fullLine = "0x0400 bytes written into 0x0400 bytes memory (100.00%).\r\n";
    QTest::newRow("0.6.1 flash-eeprom") << "0.6.1" << "atmega32u4" << full << full
                                        << "atmega32u4 flash-eeprom STDIN" << fullLine;
    QTest::newRow("0.7.2 flash --eeprom") << "0.7.2" << "atmega32u2" << full << full
                                          << "atmega32u2 flash --eeprom --force STDIN" << fullLine;
    // The input ends without a line feed and the flasher must receive one; the rest of the text is
    // passed on unchanged.
    QTest::newRow("last line feed added")
        << "0.6.1" << "atmega32u4" << QByteArray(":0600140041504E00000007\n:00000001FF")
        << QByteArray(":0600140041504E00000007\n:00000001FF\n") << "atmega32u4 flash-eeprom STDIN"
        << QByteArray("0x0006 bytes written into 0x0400 bytes memory (100.00%).\r\n");
    // Half of the memory is a complete write here: 0x0800, or 2048 bytes, into 0x1000, or 4096,
    // since the image ends there.
    const QByteArray half = fileContents(DataDir + "eeprom-4096-first2048.hex");
    QTest::newRow("4096-byte chip, image part") << "0.7.2" << "at90usb1287" << half << half
        << "at90usb1287 flash --eeprom --force STDIN"
        << QByteArray("0x0800 bytes written into 0x1000 bytes memory (100.00%).\r\n");
}

void tst_DfuTool::write()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, handedOver);
    QFETCH(QString, command);
    QFETCH(QByteArray, successLine);

    installStandIn(version);
    QVERIFY(m_bus->plug(quint16(idsOf(chip).first), quint16(idsOf(chip).second)) > 0);
    const ChildRun run = runTool({"DeviceDFU.exe", chip, "flash", "--eeprom", "--force", "STDIN"}, input);
    QVERIFY2(run.exitCode == 0, failureOf(run).constData());
    QCOMPARE(fileContents(m_dir->filePath("input")), handedOver);
    // The success line has to be the last thing on the error stream; output after it would fail
    // the row.
    QVERIFY2(run.err.endsWith(successLine), run.err.constData());
    QVERIFY2(run.err.contains("Validating..."), run.err.constData());
    QCOMPARE(loggedCommands(), QStringList({"--version", command}));
}

void tst_DfuTool::failure_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("expectedError");

    QTest::newRow("0.6.1 read, no device")
        << "0.6.1" << "atmega32u4" << ReadTail << "dfu-programmer: no device present."
        << QByteArray("dfu-programmer: no device present.\n");
    QTest::newRow("0.7.2 write refused")
        << "0.7.2" << "atmega32u4" << WriteTail << "Error while programming eeprom."
        << QByteArray("Error while programming eeprom.\n");
    // The failure text is empty, so the flasher itself reports success. The tool has to notice
    // that 1024 bytes are too few for a chip with 2048 and fail by itself.
    QTest::newRow("dump shorter than the EEPROM")
        << "0.6.1" << "at90usb647" << ReadTail << QString()
        << QByteArray("gave 1024 bytes of EEPROM, 2048 expected.\n");
    // Eleven lines go in and ten come out: the first "line" is dropped, and the heading states
    // both numbers.
    QTest::newRow("long error text cut to its end")
        << "0.6.1" << "atmega32u4" << WriteTail << "line\nline\nline\nline\nline\nline\nline\nline\nline\nline\nlast"
        << QByteArray("dfutool: dfu-programmer failed; the last 10 of its 11 lines:\nline\nline\nline\nline\n"
                      "line\nline\nline\nline\nline\nlast\n");
}

void tst_DfuTool::failure()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QString, tail);
    QFETCH(QString, failure);
    QFETCH(QByteArray, expectedError);

    installStandIn(version);
    QVERIFY(m_bus->plug(quint16(idsOf(chip).first), quint16(idsOf(chip).second)) > 0);
    m_eeprom = DataDir + "eeprom-1024.bin";
    m_failure = failure;
    // The hex text is supplied for reads as well, where it has no effect on what is expected; that
    // keeps one call for all rows.
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '),
                                fileContents(DataDir + "eeprom-1024.hex"));
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.endsWith(expectedError), run.err.constData());
    // No success line may appear anywhere on the error stream, and standard output stays empty, so
    // a failed read leaves no partial image behind.
    QVERIFY(!run.err.contains("(100.00%).\r\n"));
    QCOMPARE(run.out, QByteArray());
}

void tst_DfuTool::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Each row departs from a valid call in one respect, so a refusal points at that respect.
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("no command") << QStringList{"DeviceDFU.exe", "atxmega32a4u"};
    QTest::newRow("read without --eeprom") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read"};
    QTest::newRow("read of flash") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--flash"};
    QTest::newRow("read with extra argument")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--eeprom", "x"};
    QTest::newRow("flash without --force")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "flash", "--eeprom", "STDIN"};
    QTest::newRow("flash from a file")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "flash", "--eeprom", "--force", "a.hex"};
    QTest::newRow("old syntax") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "dump-eeprom"};
    // One letter short of atxmega32a4u: the name must match completely, a common beginning is not
    // enough.
    QTest::newRow("unknown chip") << QStringList{"DeviceDFU.exe", "atxmega32a4", "read", "--eeprom"};
    QTest::newRow("empty chip") << QStringList{"DeviceDFU.exe", "", "read", "--eeprom"};
    QTest::newRow("place without zeros")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--eeprom", "usb:1:2"};
    QTest::newRow("place before the command")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "usb:001:002", "read", "--eeprom"};
    QTest::newRow("two places")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--eeprom", "usb:001:002", "usb:001:003"};
}

void tst_DfuTool::badCommandLine()
{
    QFETCH(QStringList, arguments);

    installStandIn("0.6.1");
    m_eeprom = DataDir + "eeprom-1024.bin";
    const ChildRun run = runTool(arguments);
    QVERIFY(run.exitCode > 0);
    QVERIFY(run.err.startsWith("dfutool: unknown "));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(loggedCommands(), QStringList());
}

void tst_DfuTool::noFlasher_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("expectedError");

    const QString noDfuProgrammer = "dfu-programmer not found on PATH; install it (Debian package dfu-programmer).";
    const QString noAvrdude = "avrdude not found on PATH; the EEPROM of XMEGA chips such as atxmega32a4u is read "
                              "and written through avrdude: install it (Debian package avrdude).";
    QTest::newRow("AVR read") << "atmega32u4" << ReadTail << noDfuProgrammer;
    QTest::newRow("AVR write") << "atmega32u4" << WriteTail << noDfuProgrammer;
    QTest::newRow("XMEGA read") << "atxmega32a4u" << ReadTail << noAvrdude;
    QTest::newRow("XMEGA write") << "atxmega32a4u" << WriteTail << noAvrdude;
}

void tst_DfuTool::noFlasher()
{
    QFETCH(QString, chip);
    QFETCH(QString, tail);
    QFETCH(QString, expectedError);

    // The right device is present, so the flasher is the only thing lacking and the message has to
    // name it.
    QVERIFY(m_bus->plug(quint16(idsOf(chip).first), quint16(idsOf(chip).second)) > 0);
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '),
                                ":00000001FF\n", m_dir->filePath("bin"));
    QVERIFY(run.exitCode > 0);
    QCOMPARE(QString::fromUtf8(run.err), "dfutool: " + expectedError + "\n");
    QCOMPARE(run.out, QByteArray());
}

void tst_DfuTool::noBootloaderOnBus_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("expectedError");

    // Vendor and product id appear in the message as four lower-case hex digits each. The write's
    // message adds that no other chip will be taken instead.
    QTest::newRow("AVR read") << "atmega32u4" << ReadTail
                              << "no atmega32u4 bootloader (03eb:2ff4) on the USB bus.";
    QTest::newRow("XMEGA write") << "atxmega128a4u" << WriteTail
                                 << "no atxmega128a4u bootloader (03eb:2fde) on the USB bus; a write goes to the chip named only.";
}

// An empty simulated bus, whatever is plugged into this machine: no flasher runs.
void tst_DfuTool::noBootloaderOnBus()
{
    QFETCH(QString, chip);
    QFETCH(QString, tail);
    QFETCH(QString, expectedError);

    installStandIn("0.6.1");
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '),
                                fileContents(DataDir + "eeprom-1024.hex"));
    // Code 4 stands for no suitable bootloader on the bus; a named place without one gives 5
    // instead, see namedPlace.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(QString::fromUtf8(run.err), "dfutool: " + expectedError + "\n");
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(loggedCommands(), QStringList());
}

void tst_DfuTool::otherBootloaderOnBus_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("usedChip");  // empty: refused, no flasher run

    // A match for the requested chip wins even when other bootloaders are present, so this is no
    // case of choosing.
    QTest::newRow("read, requested one among others")
        << Bus{{0x03EB, 0x2FF4}, {0x03EB, 0x2FF0}} << "atmega32u2" << ReadTail << "atmega32u2";
    // The first device is not in the DFU table and does not count, which leaves exactly one
    // candidate for the default chip.
    QTest::newRow("read of the default chip, one other bootloader")
        << Bus{{0x046D, 0xC52B}, {0x03EB, 0x2FF4}} << "atxmega32a4u" << ReadTail << "atmega32u4";
    // Several chips may share a product id, and the bus cannot tell them apart; the first table
    // row with that id decides the name given to the flasher.
    QTest::newRow("read of the default chip, shared product id takes the first row")
        << Bus{{0x03EB, 0x2FFB}} << "atxmega32a4u" << ReadTail << "at90usb1287";
    // Two candidates leave no clear choice, so the read is refused instead of taking either.
    QTest::newRow("read of the default chip, two other bootloaders")
        << Bus{{0x03EB, 0x2FF4}, {0x03EB, 0x2FF0}} << "atxmega32a4u" << ReadTail << "";
    QTest::newRow("read of a named chip, one other bootloader")
        << Bus{{0x03EB, 0x2FF0}} << "atmega32u4" << ReadTail << "";
    // The vendor fits but the product is not in the table; the next row has it the other way
    // round. Both ids have to match.
    QTest::newRow("read, Atmel device outside the table")
        << Bus{{0x03EB, 0x6124}} << "atxmega32a4u" << ReadTail << "";
    QTest::newRow("read, table product id of another vendor")
        << Bus{{0x1234, 0x2FF4}} << "atxmega32a4u" << ReadTail << "";
    // The same bus on which a read would be redirected: a write is refused, so that data meant for
    // one chip never lands in another.
    QTest::newRow("write of the default chip, one other bootloader")
        << Bus{{0x03EB, 0x2FF4}} << "atxmega32a4u" << WriteTail << "";
    QTest::newRow("write of a named chip, one other bootloader")
        << Bus{{0x03EB, 0x2FF0}} << "atmega32u4" << WriteTail << "";
}

// The program names the chip; only a read of the default chip may take the one other bootloader.
void tst_DfuTool::otherBootloaderOnBus()
{
    QFETCH(Bus, bus);
    QFETCH(QString, chip);
    QFETCH(QString, tail);
    QFETCH(QString, usedChip);

    for (const auto &id : bus)
        QVERIFY(m_bus->plug(quint16(id.first), quint16(id.second)) > 0);
    installStandIn("0.7.2");
    // Long enough for every chip these rows read, so no row can fail because of a short dump.
    m_eeprom = DataDir + "eeprom-4096.bin";
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '), ":00000001FF\n");
    if (usedChip.isEmpty()) {
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.startsWith("dfutool: no " + chip.toLatin1() + " bootloader"), run.err.constData());
        QCOMPARE(loggedCommands(), QStringList());
        return;
    }
    QVERIFY2(run.exitCode == 0, failureOf(run).constData());
    // Entry 0 is the version question, entry 1 the actual command, whose first word is the chip.
    // value() gives an empty string if there was no second command, so the comparison fails
    // without an index error.
    QCOMPARE(loggedCommands().value(1).section(' ', 0, 0), usedChip);
    // Both sides are true or false: the notice about the replacement must appear when another chip
    // is read and must be absent when the requested one is.
    QCOMPARE(run.err.startsWith("dfutool: no atxmega32a4u bootloader (03eb:2fe4) on the bus; reading the "
                                + usedChip.toLatin1()),
             chip != usedChip);
}

// With modems of both families on the bus, each named chip is read with its own flasher.
void tst_DfuTool::bothFamiliesOnBus()
{
    if (!QFile::exists("/usr/bin/avrdude") || !QFile::exists("/usr/bin/dfu-programmer"))
        QSKIP("avrdude and dfu-programmer are needed");
    const QByteArray xmegaEeprom = QByteArray(1024, 'x');
    const QByteArray avrEeprom = QByteArray(1024, 'a');
    DfuBootloader xmega("atxmega32a4u", xmegaEeprom, firmwareOf("atxmega32a4u"));
    DfuBootloader avr("atmega32u4", avrEeprom, firmwareOf("atmega32u4"));
    // Plugged in the opposite order to the reads below, so taking the first device on the bus
    // would not pass.
    QVERIFY(m_bus->plug(&avr) > 0);
    QVERIFY(m_bus->plug(&xmega) > 0);

    for (DfuBootloader *bootloader : {&xmega, &avr}) {
        const ChildRun run = runTool({"DeviceDFU.exe", bootloader->chip(), "read", "--eeprom"}, QByteArray(), "/usr/bin:/bin");
        QVERIFY2(run.exitCode == 0, failureOf(run).constData());
        // The tool's hex output is unpacked into a zeroed image of full size, then only the 1024
        // bytes these chips have are compared.
        QByteArray image(ImageSize, '\0');
        hexToImage(QString::fromLatin1(run.out), image.data(), ImageSize);
        QCOMPARE(image.left(1024), bootloader->eeprom());
        QCOMPARE(bootloader->flash(), firmwareOf(bootloader->chip()));
    }
    // FLIP v2 sessions (avrdude) never send ABORT; dfu-programmer starts with one.
    QCOMPARE(xmega.sessions(), 0);
    QCOMPARE(avr.sessions(), 1);
}

void tst_DfuTool::namedPlace_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("otherChip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("named"); // first, second (same chip), other (another chip), empty

    const QList<QPair<QString, QString>> families{{"XMEGA through avrdude", "atxmega32a4u"},
                                                  {"AVR through dfu-programmer", "atmega32u4"}};
    // Two families, two operations and four places make 16 rows. The other chip always belongs to
    // the opposite family, so a wrong place also means the wrong flasher.
    for (const auto &family : families) {
        const QString other = family.second == "atmega32u4" ? "atxmega32a4u" : "atmega32u4";
        for (const QString &tail : {ReadTail, WriteTail}) {
            const QString what = family.first + (tail == ReadTail ? ", read " : ", write ");
            for (const char *named : {"first", "second", "other", "empty"}) {
                QTest::newRow(qPrintable(what + named)) << family.second << other << tail << named;
            }
        }
    }
}

// Two modems of one chip and one of another on the bus: a named place is the only modem touched;
// a place without the chip's bootloader fails at once, touching nothing.
void tst_DfuTool::namedPlace()
{
    QFETCH(QString, chip);
    QFETCH(QString, otherChip);
    QFETCH(QString, tail);
    QFETCH(QString, named);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    // Equal chips have equal ids, so only the place separates the first two; different seeds show
    // afterwards which one was read or changed.
    DfuBootloader first(chip, eepromOf(chip, 'a'), firmwareOf(chip));
    DfuBootloader second(chip, eepromOf(chip, 'b'), firmwareOf(chip));
    DfuBootloader other(otherChip, eepromOf(otherChip, 'c'), firmwareOf(otherChip));
    const QList<DfuBootloader *> modems{&first, &second, &other};
    QMap<QString, int> places;
    places["first"] = m_bus->plug(&first);
    places["second"] = m_bus->plug(&second);
    places["other"] = m_bus->plug(&other);
    // A place that held a modem once: it was unplugged.
    DfuBootloader gone(chip, eepromOf(chip, 'd'), firmwareOf(chip));
    // The modem is plugged in and removed again to obtain an address that was valid on this bus
    // but has nothing behind it now.
    places["empty"] = m_bus->plug(&gone);
    m_bus->unplug(places["empty"]);
    for (int address : places)
        QVERIFY2(address > 0, qPrintable(m_bus->error()));

    const QString place = placeOf(places[named]);
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' ') + QStringList{place},
                                FieldHex, "/usr/bin:/bin");
    // Stays null for "other" and "empty". A place holding a different chip is treated like an
    // empty one: same exit code, same message.
    DfuBootloader *target = named == "first" ? &first : named == "second" ? &second : nullptr;
    if (!target) {
        QCOMPARE(run.exitCode, 5);
        QCOMPARE(QString::fromUtf8(run.err),
                 QStringLiteral("dfutool: modem unplugged: no %1 bootloader (03eb:%2) at %3.\n")
                     .arg(chip).arg(idsOf(chip).second, 4, 16, QLatin1Char('0')).arg(place));
        QCOMPARE(run.out, QByteArray());
    } else {
        QVERIFY2(run.exitCode == 0, failureOf(run).constData());
    }
    if (target && tail == ReadTail) {
        QByteArray image(ImageSize, '\0');
        hexToImage(QString::fromLatin1(run.out), image.data(), ImageSize);
        // Compared as hex so that a mismatch prints readable text instead of raw bytes.
        QCOMPARE(image.left(target->eeprom().size()).toHex(), target->eeprom().toHex());
    }
    for (DfuBootloader *modem : modems) {
        QByteArray expected = eepromOf(modem->chip(), modem == &first ? 'a' : modem == &second ? 'b' : 'c');
        // Only the four bytes from 0x40 may change, and only in the named modem; every other byte,
        // and the other modems entirely, must keep what their seed gave them.
        if (modem == target && tail == WriteTail)
            expected.replace(FieldAddress, FieldBytes.size(), FieldBytes);
        QCOMPARE(modem->eeprom().toHex(), expected.toHex());
        QCOMPARE(modem->flash(), firmwareOf(modem->chip()));
        // Only the named modem saw a flasher (dfu-programmer opens a session with ABORT).
        if (modem != target)
            QCOMPARE(modem->sessions(), 0);
    }
}

void tst_DfuTool::protectedMemory_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");

    QTest::newRow("XMEGA read through avrdude") << "atxmega32a4u" << ReadTail;
    QTest::newRow("XMEGA write through avrdude") << "atxmega32a4u" << WriteTail;
    QTest::newRow("AVR read through dfu-programmer") << "atmega32u4" << ReadTail;
    QTest::newRow("AVR write through dfu-programmer") << "atmega32u4" << WriteTail;
}

// A bootloader with the security bit set refuses the EEPROM: the tool fails, nothing changes.
void tst_DfuTool::protectedMemory()
{
    QFETCH(QString, chip);
    QFETCH(QString, tail);

    if (!QFile::exists("/usr/bin/avrdude") || !QFile::exists("/usr/bin/dfu-programmer"))
        QSKIP("avrdude and dfu-programmer are needed");
    // Kept to compare with after the run: neither a refused read nor a refused write may alter it.
    const QByteArray eeprom = fileContents(DataDir + "eeprom-1024.bin");
    DfuBootloader bootloader(chip, eeprom, firmwareOf(chip));
    bootloader.setProtected(true);
    QVERIFY(m_bus->plug(&bootloader) > 0);
    // A valid record of four bytes for address 0, its checksum F2 making up 100 hex with
    // 04+01+02+03+04 = 0E. The failure thus comes from the protection, not from bad input.
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '),
                                QByteArray(":0400000001020304F2\n:00000001FF\n"), "/usr/bin:/bin");
    QVERIFY(run.exitCode > 0);
    QVERIFY(!run.err.isEmpty());
    QVERIFY(!run.err.contains("(100.00%).\r\n"));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(bootloader.eeprom(), eeprom);
    QCOMPARE(bootloader.flash(), firmwareOf(chip));
}

void tst_DfuTool::verifyFails_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("flasherWords");

    // Each flasher words a failed verification in its own way, and the tool has to pass that
    // wording on.
    QTest::newRow("XMEGA through avrdude") << "atxmega32a4u" << QByteArray("avrdude error: verification mismatch");
    QTest::newRow("AVR through dfu-programmer") << "atmega32u4" << QByteArray("Eeprom did not validate.");
}

// A modem that loses what it is given: the flasher's own words of the failed verify end what
// the tool prints, the modem being still in its place.
void tst_DfuTool::verifyFails()
{
    QFETCH(QString, chip);
    QFETCH(QByteArray, flasherWords);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    DfuBootloader bootloader(chip, eepromOf(chip, 'a'), firmwareOf(chip));
    bootloader.setLosingWrites(true);
    const int address = m_bus->plug(&bootloader);
    QVERIFY(address > 0);
    const ChildRun run = runTool(QStringList{"DeviceDFU.exe", chip} + WriteTail.split(' ') + QStringList{placeOf(address)},
                                FieldHex, "/usr/bin:/bin");
    // Code 5 is kept for a modem that has gone. This one is still at its place, so the failure
    // must not be reported as unplugging.
    QVERIFY(run.exitCode > 0 && run.exitCode != 5);
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    // Eleven is the heading plus the last ten lines of the flasher's output, the same limit as in
    // failure_data.
    QVERIFY2(lines.size() <= 11, run.err.constData());
    QVERIFY2(run.err.contains(flasherWords), run.err.constData());
    QVERIFY(!run.err.contains("modem unplugged"));
    QVERIFY(!run.err.contains("(100.00%).\r\n"));
    // The simulated modem dropped the write, so its contents are still the ones it started with.
    QCOMPARE(bootloader.eeprom(), eepromOf(chip, 'a'));
}

void tst_DfuTool::demoModelsOnRealFlashers_data()
{
    QTest::addColumn<QString>("id");

    QList<Device *> devices;
    QString title;
    QString helpUrl;
    // The reader hands over ownership of the models. The rows keep only ids, since the list is
    // deleted at the end of this function and the test reads the file again.
    QVERIFY(ConfigReader().read(DemoFile, devices, title, helpUrl));
    for (const Device *device : qAsConst(devices))
        QTest::newRow(qPrintable(device->id() + QStringLiteral(" on ") + device->chip())) << device->id();
    qDeleteAll(devices);
}

// The program, our tool and Debian's flashers together (avrdude for XMEGA, dfu-programmer for
// AVR), on a simulated bootloader for every model of the demo description file: recognised,
// attached, read, written and read back, flash untouched.
void tst_DfuTool::demoModelsOnRealFlashers()
{
    QFETCH(QString, id);

    if (!QFile::exists("/usr/bin/avrdude") || !QFile::exists("/usr/bin/dfu-programmer"))
        QSKIP("avrdude and dfu-programmer are needed");

    QList<Device *> devices;
    QString title;
    QString helpUrl;
    QVERIFY(ConfigReader().read(DemoFile, devices, title, helpUrl));
    // Declared before the link, so it runs after the link is destroyed: the link is given pointers
    // to these models and must not outlive them. It also frees them when a check returns early.
    const auto freeDevices = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = nullptr;
    for (Device *device : qAsConst(devices)) {
        if (device->id() == id)
            model = device;
    }
    QVERIFY(model);

    // The modem holds its model's id; every other byte comes from the fixture.
    QByteArray before = fileContents(DataDir + "eeprom-1024.bin");
    // The fixture is 1024 bytes, so a demo model on a chip with a different EEPROM size stops
    // here; it would need a fixture of its own.
    QCOMPARE(before.size(), model->eepromMemorySize());
    // The id occupies the bytes from 0 up to baseOffset, and the parameters' offsets count from
    // there on.
    putField(before, 0, model->baseOffset(), model->id());
    const QByteArray firmware = firmwareOf(model->chip());
    DfuBootloader bootloader(model->chip(), before, firmware);
    QVERIFY(m_bus->plug(&bootloader) > 0);

    const QString startDir = QDir::currentPath();
    // The current directory belongs to the whole process; the guard puts it back even when a check
    // ends the test early, before init() deletes the temporary directory.
    const auto restoreDir = qScopeGuard([&startDir] { QDir::setCurrent(startDir); });
    QVERIFY(QDir::setCurrent(m_dir->path()));
    appBaseName = QStringLiteral("tst_dfutool");
    // A link named tst_dfutool.dll in the current directory points to the tool under test.
    // Creating it needs the directory change above, as the name is relative.
    QVERIFY(QFile::link(QStringLiteral(DFU_TOOL), appBaseName + QStringLiteral(".dll")));
    Settings::instance()->setTemplateMode(false);
    // Here the tool is started by the program, not by runTool, so PATH has to be changed in this
    // process to be inherited. It stays that way for later rows, which does no harm because
    // runTool sets its own.
    qputenv("PATH", "/usr/bin:/bin");

    // Wired as the main window does it: an announced modem gets its model attached.
    ThreadUSB link;
    // Each modem's id is read with the chip its model names, at its place on the bus.
    link.setModels(devices);
    // The handler runs while the signal is being emitted, so the model is attached before timeIsUp
    // returns. A model is found by ident(true), the same text the signal carries.
    connect(&link, &ThreadUSB::connectedDevice, &link, [&](const QString &ident) {
        for (Device *device : qAsConst(devices)) {
            if (device->ident(true) == ident)
                link.setupDevice(device);
        }
    });
    // The spies and the error list are connected before the search starts; anything emitted
    // earlier would not be counted.
    QSignalSpy connected(&link, &ThreadUSB::connectedDevice);
    QSignalSpy attached(&link, &ThreadUSB::attachedDevice);
    QStringList errors;
    connect(&link, &ThreadUSB::error, &link, [&errors](const QString &text) { errors.append(text); });

    // Called directly instead of waiting for a timer, and the checks follow without an event loop,
    // so the whole recognition has to finish within this call.
    link.timeIsUp();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), model->ident(true));
    QCOMPARE(attached.count(), 1);
    // connectedDevice carries the ident, attachedDevice the plain id; the two are checked against
    // different members of the model.
    QCOMPARE(attached.at(0).at(0).toString(), model->id());

    link.readConfig();
    // Writable parameters get their defaults in place of what was just read, while read-only ones
    // keep the modem's value.
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            parametr->setValue(parametr->defaultValue());
    }
    link.writeConfig();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

    // The expected contents start from the original image, so the id, read-only parameters and
    // bytes no parameter covers must survive the write unchanged.
    QByteArray expected = before;
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            putField(expected, model->baseOffset() + parametr->offset(), parametr->len(), parametr->value());
    }
    QCOMPARE(bootloader.eeprom().toHex(), expected.toHex());
    QCOMPARE(bootloader.flash(), firmware);

    // Values are cleared first; otherwise the defaults set above would still be there and a read
    // that did nothing would pass.
    for (Parametr *parametr : model->parametrs())
        parametr->setValue(QString());
    link.readConfig();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    for (Parametr *parametr : model->parametrs()) {
        // The defaults have now gone to the modem and back through hex text, tool and flasher, so
        // a mistake in one direction shows up here or in the EEPROM comparison above.
        if (!parametr->isReadOnly())
            QCOMPARE(parametr->value(), parametr->defaultValue());
    }
    QCOMPARE(bootloader.flash(), firmware);
}

QTEST_MAIN(tst_DfuTool)
#include "tst_dfutool.moc"
