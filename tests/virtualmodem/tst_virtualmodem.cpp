/*
 * Runs the virtual modem as a child process and checks what dfutool and the real flashers see of
 * it when modems are plugged, unplugged, cut off, held, or lose their flasher. A ModemRig starts
 * it with a shell inside, so dfutool runs from that shell, while control lines go through a FIFO
 * and events come back on the error output. A test starts the rig, waits until the last modem is
 * plugged, asks for a place to give dfutool, then compares exit codes, messages and EEPROM files.
 * These are separate processes, so only waiting for a message or for the end of a shell line puts
 * the steps in order.
 */
#include <QtTest>

#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "model/dfutarget.h"
#include "model/hexcodec.h"
#include "tests/support/childrun.h"

namespace {

// An upper limit and not a delay: each wait ends as soon as its condition holds.
const int WaitMs = 60000;
// A relative name. The virtual modem resolves it in its working directory, and control() puts the
// same folder in front, so the two must stay in step.
const QString ControlFifo = QStringLiteral("control");
// Blocks apart from each other: each is one EEPROM write transfer of either flasher.
const QList<int> BlockAddresses{0x000, 0x080, 0x100, 0x180};
// The first block covers 0x000 to 0x01f and the next starts at 0x080, so the bytes between them
// have to keep their old content.
const int BlockSize = 32;

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    // An unreadable file looks like an empty one here, so a test that must tell them apart
    // compares the size as well.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit, so the target appears
    // whole or not at all. Without the commit nothing would be saved.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

int eepromSize(const QString &chip)
{
    // The index is used without a check, so chip must be a name that dfuTargets holds.
    return int(dfuTargets[dfuTargetIndex(chip)].eepromMemorySize);
}

// An EEPROM no other modem of the test holds.
QByteArray eepromOf(const QString &chip, char seed)
{
    QByteArray bytes(eepromSize(chip), seed);
    // Every fifth byte depends on its position, for example 5 at byte 20 and 6 at byte 25, so data
    // read from a shifted address does not compare equal.
    for (int i = 0; i < bytes.size(); i += 5)
        bytes[i] = char(i >> 2);
    return bytes;
}

QByteArray imageOfHex(const QByteArray &hex, int size)
{
    // hexToImage is given a buffer of ImageSize bytes; the image is cut to the size of the chip's
    // EEPROM only afterwards.
    QByteArray image(ImageSize, '\0');
    hexToImage(QString::fromLatin1(hex), image.data(), ImageSize);
    return image.left(size);
}

QString bootloaderName(const QString &chip)
{
    // The product id is printed in hexadecimal, filled with zeros to four digits.
    return QStringLiteral("%1 bootloader (03eb:%2)")
        .arg(chip)
        .arg(dfuTargets[dfuTargetIndex(chip)].productId, 4, 16, QLatin1Char('0'));
}

QString quoted(const QString &word)
{
    // Inside single quotes the shell takes everything literally except the quote itself. That one
    // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// The virtual modem with a shell as its command: the test types command lines into the shell,
// control lines into the FIFO, and reads what the modem says.
class ModemRig
{
public:
    explicit ModemRig(const QString &dir) : m_dir(dir) {}

    ~ModemRig()
    {
        // The shell ends at the end of its input, and the virtual modem with it.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(WaitMs))
            m_process.kill();
        // After a kill this waits for the process to be gone before m_process is destroyed. When
        // it has already ended, this returns at once.
        m_process.waitForFinished(WaitMs);
    }

    bool start(const QStringList &modemArguments)
    {
        // Must come before start: the EEPROM files and the FIFO are given by relative names and
        // have to land in the test's folder.
        m_process.setWorkingDirectory(m_dir);
        // What follows "--" is the command that runs beside the modems. The shell reads its lines
        // from the standard input of this process, which shell() writes to.
        m_process.start(QStringLiteral(VIRTUALMODEM),
                        QStringList{"--config", DEMO_DESCRIPTION, "--control", ControlFifo} + modemArguments
                            + QStringList{"--", "sh"});
        // True only says that the process runs. The modems are plugged later, so a test still has
        // to wait for their messages.
        return m_process.waitForStarted(WaitMs);
    }

    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    QString said()
    {
        // The output is kept as bytes and decoded anew from the start, so a character split
        // between two reads is not broken.
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_err);
    }

    // Waits until the modem has said text count times in all.
    bool waitFor(const QString &text, int count = 1)
    {
        // The count covers the whole run, so the second plugging of a modem is awaited with 2.
        // Text matches anywhere in the output: "plugged modem 1" also fits modem 16, and only the
        // "virtualmodem: " in front keeps "unplugged" from counting as "plugged".
        return QTest::qWaitFor([&] { return said().count(text) >= count; }, WaitMs);
    }

    // Where modem number was plugged last, as dfutool takes it; empty while it is unplugged.
    QString placeOf(int number)
    {
        // Takes the event, the modem's number when the line has one, and the bus and device
        // numbers. A line "virtualmodem: plugged modem 2, ... at /dev/bus/usb/001/005" gives the
        // place usb:001:005.
        static const QRegularExpression event(QStringLiteral(
            "^virtualmodem: (plugged|unplugged) (?:modem (\\d+), )?.*?(?: at /dev/bus/usb/(\\d{3})/(\\d{3}))?$"));
        QString place;
        const QStringList lines = said().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = event.match(line);
            // A line without a number is taken to be about modem 1.
            const int modem = match.captured(2).isEmpty() ? 1 : match.captured(2).toInt();
            // Every later event of the modem overwrites the earlier one, so the last stands, and
            // an unplugging clears the place.
            if (match.hasMatch() && modem == number)
                place = match.captured(1) == QLatin1String("plugged")
                    ? QStringLiteral("usb:%1:%2").arg(match.captured(3), match.captured(4)) : QString();
        }
        return place;
    }

    bool control(const QString &line)
    {
        // With O_NONBLOCK, opening a FIFO that nobody reads fails at once; without it the test
        // would hang here until a reader came.
        const int fd = ::open(QFile::encodeName(m_dir + QLatin1Char('/') + ControlFifo).constData(),
                              O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const QByteArray bytes = line.toUtf8() + '\n';
        // Success means that the line is in the FIFO, not that it was obeyed. Callers wait for the
        // modem's answer before they rely on it.
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    }

    // Runs dfutool beside the modems, as the program runs it.
    ChildRun dfutool(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        ChildRun run;
        const QString in = m_dir + QStringLiteral("/dfutool.in");
        const QString out = m_dir + QStringLiteral("/dfutool.out");
        const QString err = m_dir + QStringLiteral("/dfutool.err");
        // The input file is made even for an empty input. Without its redirection dfutool would
        // inherit the shell's standard input and could swallow the next command lines.
        if (!writeFile(in, input))
            return run;
        // This form of arg() fills all the places in one pass, so a percent sign in a path or an
        // argument is not taken for another place.
        run.exitCode = shell(QStringLiteral("%1 <%2 >%3 2>%4").arg(dfutoolLine(arguments), quoted(in), quoted(out),
                                                                   quoted(err)));
        // The command did not end in time, so its output files may be incomplete and are not read.
        if (run.exitCode == -1)
            return run;
        run.out = fileContents(out);
        run.err = fileContents(err);
        return run;
    }

    static QString dfutoolLine(const QStringList &arguments)
    {
        // Each word is quoted by itself, so spaces in paths and arguments reach dfutool unchanged.
        QStringList words{quoted(QStringLiteral(DFUTOOL))};
        for (const QString &argument : arguments)
            words << quoted(argument);
        return words.join(QLatin1Char(' '));
    }

    // Runs a command line in the shell beside the modems; its exit code, -1 when it did not end.
    int shell(const QString &line)
    {
        // The number makes every mark unique, so the end of an earlier line, still in m_out, is
        // not taken for the end of this one.
        const QString mark = QStringLiteral("shell line %1 ended: ").arg(++m_runs);
        // $? is the exit code of the line just run. A semicolon follows the line, so it must not
        // end with &, which the shell would refuse before a semicolon; callers put wait or an
        // assignment after it.
        m_process.write(QStringLiteral("%1; echo \"%2$?\"\n").arg(line, mark).toUtf8());
        const bool ended = QTest::qWaitFor([&] {
            m_out += m_process.readAllStandardOutput();
            // The line end is needed as well: the mark could arrive before the digits of the code
            // are complete.
            return m_out.contains(mark.toUtf8()) && m_out.endsWith('\n');
        }, WaitMs);
        if (!ended)
            return -1;
        const QString text = QString::fromUtf8(m_out);
        return text.mid(text.indexOf(mark) + mark.size()).section(QLatin1Char('\n'), 0, 0).toInt();
    }

private:
    QString m_dir;
    QProcess m_process;
    // Never emptied, since waitFor counts over the whole run and placeOf goes through all past
    // events.
    QByteArray m_err;
    QByteArray m_out;
    int m_runs = 0;
};

bool haveRealFlashers()
{
    // Both are looked for at fixed paths. The tests that flash or read skip themselves when either
    // is absent.
    return QFile::exists("/usr/bin/avrdude") && QFile::exists("/usr/bin/dfu-programmer");
}

} // namespace

class tst_VirtualModem : public QObject
{
    Q_OBJECT

private slots:
    void badCommandLine_data();
    void badCommandLine();
    void modemsAtTheirPlaces_data();
    void modemsAtTheirPlaces();
    void signalAndWrongControlLine();
    void faultDuringWrite_data();
    void faultDuringWrite();
    void survivesFaultsWhileBusy_data();
    void survivesFaultsWhileBusy();
    void holdKeepsFlasherWaiting_data();
    void holdKeepsFlasherWaiting();
};

void tst_VirtualModem::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("a model without its EEPROM file")
        << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--model", "KVT2"};
    // --count multiplies a single model, so together with two models it is refused.
    QTest::newRow("--count of two models")
        << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--model", "KVT2", "--eeprom", "b.eeprom",
                       "--count", "2"};
    QTest::newRow("--count of no modem") << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--count", "0"};
    QTest::newRow("--count not a number") << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--count", "x"};
    // One modem and two ids: the second id has no modem to go to.
    QTest::newRow("more ids than modems")
        << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--id", "A", "--id", "B"};
}

// A command line that pairs wrongly is refused before any EEPROM file is made.
void tst_VirtualModem::badCommandLine()
{
    QFETCH(QStringList, arguments);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The command "true" would end with 0, so the exit code 2 can only come from the refusal. The
    // run has the empty folder as its working directory, where an EEPROM file made too early would
    // show in the listing below.
    const ChildRun run = runChild(QStringLiteral(VIRTUALMODEM),
                                  QStringList{"--config", DEMO_DESCRIPTION} + arguments + QStringList{"--", "true"},
                                  QByteArray(), QProcessEnvironment(), dir.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("see --help"), run.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void tst_VirtualModem::modemsAtTheirPlaces_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("chips");
    QTest::addColumn<bool>("filesExist");

    // The second modem's file takes its name from the first, with the number before the suffix:
    // m.eeprom and m-2.eeprom.
    const QStringList twoKvg100{"--model", "KVG100", "--eeprom", "m.eeprom", "--count", "2"};
    QTest::newRow("two models, an XMEGA and an AVR")
        << QStringList{"--model", "KVG100", "--eeprom", "a.eeprom", "--model", "KVT2", "--eeprom", "b.eeprom"}
        << QStringList{"a.eeprom", "b.eeprom"} << QStringList{"atxmega32a4u", "atmega32u4"} << true;
    QTest::newRow("--count 2 of one model, files kept")
        << twoKvg100 << QStringList{"m.eeprom", "m-2.eeprom"} << QStringList{"atxmega32a4u", "atxmega32a4u"}
        << true;
    QTest::newRow("--count 2 of one model, files made")
        << twoKvg100 << QStringList{"m.eeprom", "m-2.eeprom"} << QStringList{"atxmega32a4u", "atxmega32a4u"}
        << false;
}

// Each modem at a place of its own, read there alone; an unplugged one leaves the other be and
// comes back at a new place.
void tst_VirtualModem::modemsAtTheirPlaces()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QFETCH(QStringList, chips);
    QFETCH(bool, filesExist);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each file gets a fill byte of its own, a for the first and b for the second, so a read that
    // reaches the wrong modem cannot compare equal.
    for (int i = 0; filesExist && i < files.size(); ++i)
        QVERIFY(writeFile(dir.filePath(files.at(i)), eepromOf(chips.at(i), char('a' + i))));
    ModemRig rig(dir.path());
    QVERIFY(rig.start(arguments));
    QVERIFY2(rig.waitFor("virtualmodem: plugged modem 2"), qPrintable(rig.said()));
    if (!filesExist) {
        for (const QString &file : files)
            QVERIFY2(rig.said().contains("new EEPROM file " + file), qPrintable(rig.said()));
    }

    const QStringList places{rig.placeOf(1), rig.placeOf(2)};
    QVERIFY(!places.at(0).isEmpty() && !places.at(1).isEmpty());
    QVERIFY(places.at(0) != places.at(1));
    for (int i = 0; i < files.size(); ++i) {
        // Read after the start, so the same comparison serves files written by the test and files
        // made by the virtual modem.
        const QByteArray eeprom = fileContents(dir.filePath(files.at(i)));
        QCOMPARE(eeprom.size(), eepromSize(chips.at(i)));
        const ChildRun run = rig.dfutool({"DeviceDFU.exe", chips.at(i), "read", "--eeprom", places.at(i)});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(imageOfHex(run.out, eeprom.size()).toHex(), eeprom.toHex());
    }

    QVERIFY(rig.control("unplug 2"));
    QVERIFY2(rig.waitFor("virtualmodem: unplugged modem 2"), qPrintable(rig.said()));
    QCOMPARE(rig.placeOf(2), QString());
    // The old place must not lead to the other modem. dfutool ends with 5, its code for an
    // unplugged modem, and names the place it was given.
    ChildRun run = rig.dfutool({"DeviceDFU.exe", chips.at(1), "read", "--eeprom", places.at(1)});
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(QString::fromUtf8(run.err), QStringLiteral("dfutool: modem unplugged: no %1 at %2.\n")
                                             .arg(bootloaderName(chips.at(1)), places.at(1)));
    // The other modem still answers at the place it had.
    run = rig.dfutool({"DeviceDFU.exe", chips.at(0), "read", "--eeprom", places.at(0)});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    QVERIFY(rig.control("plug 2"));
    // The first plugging is already in the output, so the second one is awaited with a count of 2.
    QVERIFY2(rig.waitFor("virtualmodem: plugged modem 2", 2), qPrintable(rig.said()));
    const QString newPlace = rig.placeOf(2);
    QVERIFY(!newPlace.isEmpty() && newPlace != places.at(1) && newPlace != places.at(0));
    run = rig.dfutool({"DeviceDFU.exe", chips.at(1), "read", "--eeprom", newPlace});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The content outlasts the unplugging, as a read at the new place gives what the file holds.
    QCOMPARE(imageOfHex(run.out, eepromSize(chips.at(1))), fileContents(dir.filePath(files.at(1))));
}

// A line with one wrong command changes nothing; SIGUSR1 takes every modem out, then in again;
// the FIFO goes with the run.
void tst_VirtualModem::signalAndWrongControlLine()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // The rig lives in a block of its own because its destructor ends the virtual modem, and
        // the FIFO is looked for after that.
        ModemRig rig(dir.path());
        QVERIFY(rig.start({"--model", "KVG100", "--eeprom", "m.eeprom", "--count", "2"}));
        QVERIFY2(rig.waitFor("virtualmodem: plugged modem 2"), qPrintable(rig.said()));
        QVERIFY(QFileInfo(dir.filePath(ControlFifo)).exists());

        // "unplug 1" is valid by itself; it must not be carried out, since the command after it
        // names a modem that is not there.
        QVERIFY(rig.control("unplug 1; unplug 3"));
        QVERIFY2(rig.waitFor("unknown control command \"unplug 3\""), qPrintable(rig.said()));
        // Checked only after the complaint has arrived, when the line has been dealt with.
        QVERIFY(!rig.said().contains("unplugged"));

        const QStringList before{rig.placeOf(1), rig.placeOf(2)};
        ::kill(pid_t(rig.processId()), SIGUSR1);
        // Both messages are awaited before the next signal. Two SIGUSR1 sent close together may
        // arrive as one, and the modems would then stay unplugged.
        QVERIFY2(rig.waitFor("virtualmodem: unplugged modem 1") && rig.waitFor("virtualmodem: unplugged modem 2"),
                 qPrintable(rig.said()));
        ::kill(pid_t(rig.processId()), SIGUSR1);
        QVERIFY2(rig.waitFor("virtualmodem: plugged modem 1", 2) && rig.waitFor("virtualmodem: plugged modem 2", 2),
                 qPrintable(rig.said()));
        // Neither modem may come back at a place that either of them had before.
        QVERIFY(!before.contains(rig.placeOf(1)) && !before.contains(rig.placeOf(2)));
    }
    QVERIFY(!QFileInfo(dir.filePath(ControlFifo)).exists());
}

void tst_VirtualModem::faultDuringWrite_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("fault");
    // The model decides which flasher dfutool runs, and its name is expected in the messages about
    // the kill.
    QTest::addColumn<QString>("flasher");

    QTest::newRow("cut, XMEGA through avrdude") << "KVG100" << "atxmega32a4u" << "cut" << "avrdude";
    QTest::newRow("cut, AVR through dfu-programmer") << "KVT2" << "atmega32u4" << "cut" << "dfu-programmer";
    QTest::newRow("kill, XMEGA through avrdude") << "KVG100" << "atxmega32a4u" << "kill" << "avrdude";
    QTest::newRow("kill, AVR through dfu-programmer") << "KVT2" << "atmega32u4" << "kill" << "dfu-programmer";
}

// A write of four blocks broken after two: the modem keeps two, the other modem none, and
// dfutool fails, saying "modem unplugged" only when the modem is gone.
void tst_VirtualModem::faultDuringWrite()
{
    QFETCH(QString, model);
    QFETCH(QString, chip);
    QFETCH(QString, fault);
    QFETCH(QString, flasher);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModemRig rig(dir.path());
    QVERIFY(rig.start({"--model", model, "--eeprom", "m.eeprom", "--count", "2"}));
    QVERIFY2(rig.waitFor("virtualmodem: plugged modem 2"), qPrintable(rig.said()));
    const QByteArray first = fileContents(dir.filePath("m.eeprom"));
    const QByteArray second = fileContents(dir.filePath("m-2.eeprom"));
    // Guards against comparing two unreadable files, which would both be empty and so equal.
    QCOMPARE(first.size(), eepromSize(chip));
    // Taken before the fault, because after a cut placeOf gives an empty string.
    const QString place = rig.placeOf(1);

    QByteArray wanted = first;
    QByteArray expected = first;
    QStringList records;
    for (int block = 0; block < BlockAddresses.size(); ++block) {
        // Each block has a fill of its own, 0x50 to 0x53, so the file shows which blocks were
        // written.
        wanted.replace(BlockAddresses.at(block), BlockSize, QByteArray(BlockSize, char(0x50 + block)));
        records << imageToHex(BlockAddresses.at(block), BlockSize, wanted.constData());
        // After block 1 expected stops following wanted: it has new data at 0x000 and 0x080 and
        // the old bytes at 0x100 and 0x180.
        if (block < 2)
            expected = wanted;
    }
    QVERIFY(rig.control(fault + " 1 2"));
    // The fault has to be in force before dfutool starts, or the write could get past the second
    // block first.
    QVERIFY2(rig.waitFor(fault == "cut" ? "is cut after 2 more" : "kills its flasher after 2 more"),
             qPrintable(rig.said()));
    // :00000001FF is the record that ends an Intel HEX file.
    const ChildRun run = rig.dfutool({"DeviceDFU.exe", chip, "flash", "--eeprom", "--force", "STDIN", place},
                                     (records.join('\n') + "\n:00000001FF\n").toLatin1());

    QCOMPARE(fileContents(dir.filePath("m.eeprom")).toHex(), expected.toHex());
    QCOMPARE(fileContents(dir.filePath("m-2.eeprom")), second);
    // A broken write must not have reported itself as complete.
    QVERIFY(!run.err.contains("(100.00%)"));
    if (fault == "cut") {
        QCOMPARE(run.exitCode, 5);
        // The flasher's own last lines, then why.
        const QByteArray ending = QStringLiteral("\ndfutool: modem unplugged: no %1 at %2.\n")
                                      .arg(bootloaderName(chip), place).toUtf8();
        // The comparison of sizes makes sure that something of the flasher's own output comes
        // before the last line.
        QVERIFY2(run.err.endsWith(ending) && run.err.size() > ending.size(), run.err.constData());
        QVERIFY2(rig.waitFor("virtualmodem: cut modem 1, " + model), qPrintable(rig.said()));
        // placeOf reads only plugged and unplugged lines, so an empty place means that the cut
        // modem was reported as unplugged too.
        QCOMPARE(rig.placeOf(1), QString());
        return;
    }
    // 5 is kept for a modem that is gone. Here the flasher died while the modem stayed, so the
    // code must be another failure.
    QVERIFY2(run.exitCode != 0 && run.exitCode != 5, run.err.constData());
    QVERIFY2(run.err.contains(flasher.toUtf8() + " crashed."), run.err.constData());
    QVERIFY(!run.err.contains("modem unplugged"));
    // The modem tells of the kill after it, maybe after the shell has told of dfutool's end.
    QVERIFY2(rig.waitFor("virtualmodem: killed flasher " + flasher), qPrintable(rig.said()));
    // Still plugged where it was, holding the two blocks.
    QCOMPARE(rig.placeOf(1), place);
    // Reading through the modem shows that it still answers after losing its flasher, and that it
    // agrees with its file.
    const ChildRun read = rig.dfutool({"DeviceDFU.exe", chip, "read", "--eeprom", place});
    QVERIFY2(read.exitCode == 0, read.err.constData());
    QCOMPARE(imageOfHex(read.out, expected.size()).toHex(), expected.toHex());
}

void tst_VirtualModem::survivesFaultsWhileBusy_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("fault");

    QTest::newRow("kills, XMEGA through avrdude") << "KVG100" << "atxmega32a4u" << "kill";
    QTest::newRow("kills, AVR through dfu-programmer") << "KVT2" << "atmega32u4" << "kill";
    QTest::newRow("cuts, XMEGA through avrdude") << "KVG100" << "atxmega32a4u" << "cut";
    QTest::newRow("cuts, AVR through dfu-programmer") << "KVT2" << "atmega32u4" << "cut";
}

// Sixteen modems written at once, round after round, with faults breaking writes in their middle: the
// virtual modem lives through them and every modem still answers a read with what its file holds.
void tst_VirtualModem::survivesFaultsWhileBusy()
{
    QFETCH(QString, model);
    QFETCH(QString, chip);
    QFETCH(QString, fault);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    const int modems = 16;
    const int rounds = 4;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModemRig rig(dir.path());
    QVERIFY(rig.start({"--model", model, "--eeprom", "m.eeprom", "--count", QString::number(modems)}));
    // The comma after the number makes the match exact. Modem 16 is the last one, so the others
    // should be in place as well.
    QVERIFY2(rig.waitFor(QStringLiteral("virtualmodem: plugged modem %1,").arg(modems)), qPrintable(rig.said()));
    QStringList records;
    // Eight blocks 0x80 apart, each with 32 bytes of its own fill; every modem is written from
    // this same file.
    QByteArray image(8 * 0x80, '\0');
    for (int block = 0; block < 8; ++block) {
        image.replace(block * 0x80, BlockSize, QByteArray(BlockSize, char(0x60 + block)));
        records << imageToHex(block * 0x80, BlockSize, image.constData());
    }
    const QString blocks = dir.filePath("blocks.hex");
    QVERIFY(writeFile(blocks, (records.join('\n') + "\n:00000001FF\n").toLatin1()));

    for (int round = 0; round < rounds; ++round) {
        // Two modems always eight apart, so never the same one: 1 and 9, then 6 and 14, 11 and 3,
        // 16 and 8.
        const QList<int> broken{1 + round * 5 % modems, 1 + (round * 5 + 8) % modems};
        // The first fault comes after 0, 1, 2 and again 0 blocks, the second after 2, 3, 4 and 2.
        // All are below the eight blocks of a write, so each breaks it before its end.
        QVERIFY(rig.control(QStringLiteral("%1 %2 %3; %1 %4 %5")
                                .arg(fault).arg(broken.at(0)).arg(round % 3).arg(broken.at(1)).arg(2 + round % 3)));
        // Every round adds two answers to those already in the output, so round 0 waits for 2 and
        // round 3 for 8.
        QVERIFY2(rig.waitFor(fault == "cut" ? "more EEPROM write blocks" : "kills its flasher after", 2 * (round + 1)),
                 qPrintable(rig.said()));
        QStringList line;
        for (int number = 1; number <= modems; ++number) {
            const QString written = quoted(dir.filePath(QStringLiteral("written-%1").arg(number)));
            // Each write runs in a subshell in the background and leaves its exit code in a file,
            // because the shell line has only one code for all sixteen.
            line << QStringLiteral("(%1 <%2 >/dev/null 2>%3.err; echo $? >%3.code) &")
                        .arg(ModemRig::dfutoolLine({"DeviceDFU.exe", chip, "flash", "--eeprom", "--force", "STDIN",
                                                    rig.placeOf(number)}),
                             quoted(blocks), written);
        }
        // wait holds the line until every background write has ended, so the files below are
        // complete when they are read.
        QVERIFY2(rig.shell(line.join(' ') + " wait") == 0, qPrintable(rig.said()));
        QVERIFY(rig.isRunning());
        if (fault == "cut") {
            // A cut modem's write ends as unplugged, and a cut never breaks the writes beside it.
            for (int number = 1; number <= modems; ++number) {
                const QString written = dir.filePath(QStringLiteral("written-%1").arg(number));
                // The code files hold what echo wrote, line end included, hence "5\n" and "0\n".
                QVERIFY2(fileContents(written + ".code") == (broken.contains(number) ? "5\n" : "0\n"),
                         qPrintable(QStringLiteral("modem %1, round %2: %3").arg(number).arg(round)
                                            .arg(QString::fromUtf8(fileContents(written + ".err").right(600)))));
            }
            // The cut modems go back in, as the next round writes to all sixteen and needs a place
            // for each.
            QVERIFY(rig.control(QStringLiteral("plug %1; plug %2").arg(broken.at(0)).arg(broken.at(1))));
            QVERIFY2(QTest::qWaitFor([&] { return !rig.placeOf(broken.at(0)).isEmpty()
                                                  && !rig.placeOf(broken.at(1)).isEmpty(); }, WaitMs),
                     qPrintable(rig.said()));
        }
    }
    // The faults did fire, into transfers of many flashers at once.
    QVERIFY2(rig.waitFor(fault == "cut" ? "virtualmodem: cut modem" : "virtualmodem: killed flasher", rounds),
             qPrintable(rig.said()));

    // Then all read at once.
    QStringList line;
    // The places are asked for again here, since a modem that was cut has come back at a new one.
    for (int number = 1; number <= modems; ++number) {
        const QString read = quoted(dir.filePath(QStringLiteral("read-%1").arg(number)));
        line << QStringLiteral("(%1 >%2.hex 2>%2.err; echo $? >%2.code) &")
                    .arg(ModemRig::dfutoolLine({"DeviceDFU.exe", chip, "read", "--eeprom", rig.placeOf(number)}), read);
    }
    QVERIFY2(rig.shell(line.join(' ') + " wait") == 0, qPrintable(rig.said()));
    for (int number = 1; number <= modems; ++number) {
        const QString read = dir.filePath(QStringLiteral("read-%1").arg(number));
        QVERIFY2(fileContents(read + ".code") == "0\n", fileContents(read + ".err").constData());
        // The first modem has the file name as it was given; the others have their number in it.
        const QString file = number == 1 ? dir.filePath("m.eeprom")
                                         : dir.filePath(QStringLiteral("m-%1.eeprom").arg(number));
        // Each modem is compared with its own file and not with the image, as a broken write may
        // have left only some blocks.
        QCOMPARE(imageOfHex(fileContents(read + ".hex"), eepromSize(chip)).toHex(), fileContents(file).toHex());
    }
    QVERIFY(rig.isRunning());
}

void tst_VirtualModem::holdKeepsFlasherWaiting_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("chip");

    QTest::newRow("XMEGA through avrdude") << "KVG100" << "atxmega32a4u";
    QTest::newRow("AVR through dfu-programmer") << "KVT2" << "atmega32u4";
}

// A held write has its blocks up to the held one in the EEPROM and its flasher still waiting; released, it
// ends as if nothing happened. A hold released before it is reached never comes.
void tst_VirtualModem::holdKeepsFlasherWaiting()
{
    QFETCH(QString, model);
    QFETCH(QString, chip);

    if (!haveRealFlashers())
        QSKIP("avrdude and dfu-programmer are needed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ModemRig rig(dir.path());
    QVERIFY(rig.start({"--model", model, "--eeprom", "m.eeprom", "--count", "2"}));
    QVERIFY2(rig.waitFor("virtualmodem: plugged modem 2"), qPrintable(rig.said()));
    const QByteArray first = fileContents(dir.filePath("m.eeprom"));
    QByteArray wanted = first;
    QByteArray heldAt = first;
    QStringList records;
    for (int block = 0; block < BlockAddresses.size(); ++block) {
        wanted.replace(BlockAddresses.at(block), BlockSize, QByteArray(BlockSize, char(0x70 + block)));
        records << imageToHex(BlockAddresses.at(block), BlockSize, wanted.constData());
        // Two blocks belong to the held state: one passes and the second is the held one, whose
        // data is already in the EEPROM.
        if (block < 2)
            heldAt = wanted;
    }
    const QString blocks = dir.filePath("blocks.hex");
    QVERIFY(writeFile(blocks, (records.join('\n') + "\n:00000001FF\n").toLatin1()));
    // The line holds modem 1's place as text, which lets it be reused for modem 2 by replacing
    // that place.
    const QString write = ModemRig::dfutoolLine({"DeviceDFU.exe", chip, "flash", "--eeprom", "--force", "STDIN",
                                                 rig.placeOf(1)})
            + QStringLiteral(" <%1 >/dev/null 2>%2").arg(quoted(blocks), quoted(dir.filePath("write.err")));

    // Commands of one line run in order: modem 2's hold is set and released before any write, and
    // modem 1 is to stop at the block after the first.
    QVERIFY(rig.control("hold 2 0; release 2; hold 1 1"));
    // The write goes to the background and its process id stays in a variable. Later calls can use
    // it because every line goes to the same shell.
    QCOMPARE(rig.shell(write + " & writer=$!"), 0);
    // Without this wait the file could be read before the second block is in it.
    QVERIFY2(rig.waitFor("virtualmodem: holding modem 1,"), qPrintable(rig.said()));
    QCOMPARE(fileContents(dir.filePath("m.eeprom")).toHex(), heldAt.toHex());
    // The flasher is still in its transfer.
    QCOMPARE(rig.shell("kill -0 $writer"), 0);

    QVERIFY(rig.control("release 1"));
    // wait with a process id returns that process's exit code, so a write that failed after the
    // release shows here.
    QVERIFY2(rig.shell("wait $writer") == 0, fileContents(dir.filePath("write.err")).constData());
    QCOMPARE(fileContents(dir.filePath("m.eeprom")).toHex(), wanted.toHex());
    // Modem 2's hold was released before it came: its write goes straight through.
    QCOMPARE(rig.shell(QString(write).replace(rig.placeOf(1), rig.placeOf(2))), 0);
    // The write has ended, so a hold that had survived its release would have been announced by
    // now.
    QVERIFY(!rig.said().contains("holding modem 2,"));
}

QTEST_MAIN(tst_VirtualModem)
#include "tst_virtualmodem.moc"
