/*
 * Tests ThreadUSB, the link that reads and writes a modem's EEPROM by running a command line tool,
 * with a fake tool in its place. FakeDfu holds the EEPROM image, records the commands and their
 * input, and can be told to fail. A typical case attaches a model with setupDevice, fills it with
 * readConfig, edits it and calls writeConfig, then compares signals, log, journal, commands and
 * image. Each test gets a new working folder and a new link, while the settings object and the log
 * capture are shared, so init puts those back to a known state.
 */
#include <cerrno>
#include <csignal>
#include <memory>

#include <QtTest>
#include <QApplication>
#include <QTemporaryDir>
#include <QTextCodec>

#include "files/appbasename.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "ui/settings.h"
#include "files/journal.h"
#include "link/threadusb.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/linkworkdir.h"
#include "tests/support/logcapture.h"
#include "tests/support/testmodel.h"

namespace {

const QString ReadError = QStringLiteral("Возникла ошибка чтения параметров из устройства.");
const QString WriteError = QStringLiteral("Возникла ошибка записи параметров в устройство.");
const QString StartError = QStringLiteral("Ошибка API соеденения с устройством.");
const QString FinishError = QStringLiteral("Ошибка API получения данных с устройства.");
const QString ReadDone = QStringLiteral("Считывание параметров завершено успешно.");
const QString WriteDone = QStringLiteral("Запись параметров в устройство завершено успешно.");

// Parameter offsets count from here, after the id area in bytes 0 to 15. The field tail lies at 16
// + 1000 with 8 bytes, so it ends with byte 1023, the last one of a 1024-byte EEPROM.
const int Base = 16;

// The test model's parameters, and what the modem's EEPROM holds in each of them.
const QList<FieldDef> fields = {
    {"apn", 0, 16, "internet"},
    {"serial", 20, 8, "SN-1", true},
    {"port", 40, 6, "5000"},
    {"city", 60, 12, "Москва"},
    {"tail", 1000, 8, "END"},
};
const QStringList stored = {"modem.apn", "SN-42", "8080", "Тверь", "Z9"};

// Exposes the time-out seam; everything else stays as the program has it.
class Link : public ThreadUSB
{
public:
    using ThreadUSB::setToolTimeouts;
};

// The product id given here appears with the vendor id in the attach log line as 03eb:2fe4, which
// setupDeviceReportsModemId checks.
std::unique_ptr<Device> testModel(const QString &chip = QStringLiteral("atxmega64a4u"))
{
    return makeModel("ABC", "Test modem", Base, 0x2fe4, chip, fields);
}

// Gives every parameter its value from values and spies on its changes from then on.
std::vector<std::unique_ptr<QSignalSpy>> setAndSpy(Device *model, const QStringList &values)
{
    // Held by pointer because a QSignalSpy, being a QObject, can be neither copied nor moved when
    // the vector grows. The result follows the order of fields, and tests index it that way.
    std::vector<std::unique_ptr<QSignalSpy>> changes;
    for (int i = 0; i < fields.size(); ++i) {
        Parametr *p = findParametr(model, fields.at(i).name);
        p->setValue(values.at(i));
        // The spy starts after setValue, so the preparation itself is not counted among the
        // changes.
        changes.emplace_back(new QSignalSpy(p, &Parametr::valueChanged));
    }
    return changes;
}

// Every byte outside the id area and the fields differs from its neighbours.
QByteArray storedImage(const QString &id = QStringLiteral("ABC"))
{
    QByteArray image(ImageSize, '\0');
    // 37 is odd, so the pattern repeats only after 256 bytes: it begins 11, 48, 85. A byte shifted
    // by less than that or overwritten by a constant is therefore likely to show up in the
    // comparisons.
    for (int i = 0; i < ImageSize; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    // The id and the fields go on top of the pattern, which stays in the gaps, for example between
    // the end of apn at byte 31 and the start of serial at byte 36.
    putField(image, 0, Base, id);
    for (int i = 0; i < fields.size(); ++i)
        putField(image, Base + fields.at(i).offset, fields.at(i).len, stored.at(i));
    return image;
}

// The command as the fake tool records it, for comparison with FakeDfu::runs().
QString readCommand(const QString &chip)
{
    return QStringLiteral("DeviceDFU.exe %1 read --eeprom").arg(chip);
}

// Here the data reaches the tool through its standard input, which is recorded in the inputs of
// FakeDfu::runs().
QString flashCommand(const QString &chip)
{
    return QStringLiteral("DeviceDFU.exe %1 flash --eeprom --force STDIN").arg(chip);
}

} // namespace

// The log capture lives for the whole run, while the folder and the link are made anew for each
// test and each data row by init and cleanup.
class tst_ThreadUSB : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void setupDeviceReportsModemId_data();
    void setupDeviceReportsModemId();
    void readConfigSetsEveryParametr_data();
    void readConfigSetsEveryParametr();
    void writeConfigChangesOnlyWritableFields_data();
    void writeConfigChangesOnlyWritableFields();
    void writeSendsOnePagePerRecord_data();
    void writeSendsOnePagePerRecord();
    void writeRefusesAnotherModem_data();
    void writeRefusesAnotherModem();
    void toolFailures_data();
    void toolFailures();
    void secretsStayOutOfTheLog();
    void writesAreJournaled();
    void unwritableJournalStopsTheWrite();
    void zeroByteEndsToolOutput();
    void templateModeRunsNoTool();
    void withoutModel_data();
    void withoutModel();

private:
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<LinkWorkDir> workDir;
    std::unique_ptr<Link> link;
};

void tst_ThreadUSB::initTestCase()
{
    // The link's tool is named after this: the rows for a missing tool expect ./tst_threadusb.dll
    // in the message.
    appBaseName = QStringLiteral("tst_threadusb");
    // As the program's start-up has it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("CP1251"));
    log.reset(new LogCapture);
}

void tst_ThreadUSB::cleanupTestCase()
{
    log.reset();
}

void tst_ThreadUSB::init()
{
    // The folder comes first because the link works with files in the current directory, and the
    // log is cleared after it so that a test sees just its own lines.
    workDir.reset(new LinkWorkDir(storedImage()));
    QVERIFY(workDir->isReady());
    // The settings object outlives each test, and several tests switch these two flags on without
    // switching them back.
    Settings::instance()->setTemplateMode(false);
    Settings::instance()->setConfirmOP(false);
    log->clear();
    // Polls need the event loop, which these tests never run: only the called slots act.
    link.reset(new Link);
}

void tst_ThreadUSB::cleanup()
{
    // The link goes before the folder it works in.
    link.reset();
    workDir.reset();
}

void tst_ThreadUSB::setupDeviceReportsModemId_data()
{
    QTest::addColumn<QByteArray>("storedId");
    QTest::addColumn<QString>("id");

    QTest::newRow("listed id") << QByteArray("ABC") << "ABC";
    QTest::newRow("id of another model") << QByteArray("XYZ1") << "XYZ1";
    // The 19 letters run past the 16-byte id area into the first field, and still just the first
    // 15, A to O, may be reported.
    QTest::newRow("id cut to 15 bytes") << QByteArray("ABCDEFGHIJKLMNOPQRS") << "ABCDEFGHIJKLMNO";
    // In CP1251 the bytes CA and C2 are К and В; the codec set in initTestCase makes this row
    // decode.
    QTest::newRow("Cyrillic id in CP1251") << QByteArray("\xCA\xC2-1") << QString::fromUtf8("КВ-1");
}

void tst_ThreadUSB::setupDeviceReportsModemId()
{
    QFETCH(QByteArray, storedId);
    QFETCH(QString, id);

    QByteArray image = storedImage();
    // Replaces as many bytes as it puts in, so the image keeps its size. For XYZ1 that is five
    // bytes, the closing zero included.
    image.replace(0, storedId.size() + 1, storedId + '\0');
    QVERIFY(FakeDfu::setEeprom(image));
    auto model = testModel();
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->setupDevice(model.get());

    QCOMPARE(attached.count(), 1);
    // The id comes from the modem and not from the model passed in, which is ABC in every row.
    QCOMPARE(attached.at(0).at(0).toString(), id);
    QCOMPARE(errors.count(), 0);
    // Attaching costs a single read and no write.
    QCOMPARE(FakeDfu::runs().commands, QStringList{readCommand("atxmega64a4u")});
    QVERIFY2(log->lines().contains(QStringLiteral("Подключено: ( \"03eb:2fe4;\" ) \"%1\"").arg(id)),
             qPrintable(log->lines().join('\n')));
}

void tst_ThreadUSB::readConfigSetsEveryParametr_data()
{
    QTest::addColumn<bool>("confirm");

    QTest::newRow("success messages on") << true;
    QTest::newRow("success messages off") << false;
}

void tst_ThreadUSB::readConfigSetsEveryParametr()
{
    QFETCH(bool, confirm);

    Settings::instance()->setConfirmOP(confirm);
    auto model = testModel();
    link->setupDevice(model.get());

    // Values already equal to the modem's must still be announced, after the empty text.
    const auto changes = setAndSpy(model.get(), stored);
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->readConfig();

    for (int i = 0; i < fields.size(); ++i) {
        QCOMPARE(findParametr(model.get(), fields.at(i).name)->value(), stored.at(i));
        // Each parameter must change exactly twice, port for instance to the empty text and then
        // to 8080. Setting 8080 over 8080 directly would give the page no sign that a read took
        // place.
        QCOMPARE(*changes[size_t(i)], (QList<QVariantList>{{QString()}, {stored.at(i)}}));
    }
    QCOMPARE(errors.count(), 0);
    // The success message depends on the setting; the values and the log line do not.
    QCOMPARE(messages.count(), confirm ? 1 : 0);
    if (confirm)
        QCOMPARE(messages.at(0).at(0).toString(), ReadDone);
    // One read belongs to setupDevice and the other to readConfig.
    QCOMPARE(FakeDfu::runs().commands.size(), 2);
    QVERIFY(log->lines().contains(QStringLiteral("port :  8080")));
}

void tst_ThreadUSB::writeConfigChangesOnlyWritableFields_data()
{
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<bool>("confirm");

    QTest::newRow("read, then unchanged write") << "ABC" << QStringList() << false;
    QTest::newRow("edited values") << "ABC" << QStringList{"apn=gprs.example.ru", "port=7", "city=Псков"} << true;
}

void tst_ThreadUSB::writeConfigChangesOnlyWritableFields()
{
    QFETCH(QString, storedId);
    QFETCH(QStringList, edits);
    QFETCH(bool, confirm);

    Settings::instance()->setConfirmOP(confirm);
    const QByteArray before = storedImage(storedId);
    QVERIFY(FakeDfu::setEeprom(before));
    auto model = testModel();
    // This makes two tool runs, an attach and a read, which the command check at the end skips.
    QVERIFY(attachAndRead(*link, model.get()));
    // Splits at the first equals sign: "port=7" gives the name port and the value 7, and a further
    // equals sign would stay in the value.
    for (const QString &edit : qAsConst(edits))
        findParametr(model.get(), edit.section('=', 0, 0))->setValue(edit.section('=', 1));
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->writeConfig();

    // The expected image starts from the old one, so whatever is not overwritten below must
    // survive the write: the gaps between fields, the read-only serial and the bytes behind the
    // last field.
    QByteArray expected = before;
    putField(expected, 0, Base, model->id());
    for (Parametr *p : model->parametrs()) {
        if (!p->isReadOnly())
            putField(expected, Base + p->offset(), p->len(), p->value());
    }
    const QByteArray after = FakeDfu::eeprom();
    QCOMPARE(after.size(), ImageSize);
    // Compared byte by byte so that a failure names the address instead of printing two whole
    // images.
    for (int i = 0; i < ImageSize; ++i)
        QVERIFY2(after.at(i) == expected.at(i), qPrintable(QStringLiteral("byte %1").arg(i)));
    // Writing back what was just read must reproduce the image exactly, id area and padding
    // included.
    if (edits.isEmpty())
        QCOMPARE(after, before);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(log->lines().filter(QStringLiteral("Запись в устройство завершена.")).size(), 1);
    QCOMPARE(messages.count(), confirm ? 1 : 0);
    if (confirm)
        QCOMPARE(messages.at(0).at(0).toString(), WriteDone);
    // Read before, written, read back.
    QCOMPARE(FakeDfu::runs().commands.mid(2),
             (QStringList{readCommand("atxmega64a4u"), flashCommand("atxmega64a4u"), readCommand("atxmega64a4u")}));
}

void tst_ThreadUSB::writeSendsOnePagePerRecord_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("page");

    // Records times page size gives the bytes sent: 64 * 32 is 2048 and, in the next row, 8 * 128
    // is 1024.
    QTest::newRow("2048 bytes in pages of 32") << "atxmega64a4u" << 64 << 32;
    QTest::newRow("1024 bytes in pages of 128") << "atmega32u4" << 8 << 128;
    // Twice the EEPROM but the same 64 records of 32 bytes: the amount sent is bounded by the
    // image, not by the chip.
    QTest::newRow("4096-byte EEPROM: the image only") << "atxmega256a3u" << 64 << 32;
    // For a chip with no known EEPROM size the tool is still run, but its input holds no data
    // records.
    QTest::newRow("chip without EEPROM") << "at32uc3a0128" << 0 << 0;
    QTest::newRow("chip not in the table") << "atxmega99" << 0 << 0;
}

void tst_ThreadUSB::writeSendsOnePagePerRecord()
{
    QFETCH(QString, chip);
    QFETCH(int, records);
    QFETCH(int, page);

    auto model = testModel(chip);
    QVERIFY(attachAndRead(*link, model.get()));
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->writeConfig();

    QCOMPARE(errors.count(), 0);
    const FakeDfu::Runs runs = FakeDfu::runs();
    // Taken from the end, so that just the write and the read that checks it are compared,
    // whatever ran before them.
    QCOMPARE(runs.commands.mid(runs.commands.size() - 2), (QStringList{flashCommand(chip), readCommand(chip)}));
    QCOMPARE(runs.inputs.size(), 1);
    const QByteArray input = runs.inputs.first();
    if (records == 0) {
        // In the Intel HEX format this line is the end-of-file record; alone it means there is
        // nothing to program.
        QCOMPARE(input, QByteArray(":00000001FF\n"));
        return;
    }
    QVERIFY(input.endsWith("\n:00000001FF\n"));
    // Drops the 13 characters of the end record together with the line break before it, so the
    // split leaves no empty last item.
    const QList<QByteArray> lines = input.left(input.size() - 13).split('\n');
    QCOMPARE(lines.size(), records);
    for (int i = 0; i < records; ++i) {
        // After the colon come two hex digits for the byte count and four for the address. With
        // pages of 32, record 3 starts with :200060, which is 32 bytes at address 96.
        QCOMPARE(lines.at(i).mid(1, 2).toInt(nullptr, 16), page);
        QCOMPARE(lines.at(i).mid(3, 4).toInt(nullptr, 16), i * page);
    }
}

void tst_ThreadUSB::writeRefusesAnotherModem_data()
{
    QTest::addColumn<QString>("modemId");
    QTest::addColumn<QString>("modemSerial");
    QTest::addColumn<QString>("pageSerial");
    QTest::addColumn<QString>("cause");

    // The three rows differ in who is wrong: the modem's model, the modem's serial, or the serial
    // on the page. The cause names both sides, modem first.
    QTest::newRow("another model") << "OLD" << "SN-42" << "" << "В устройстве модель OLD, на странице — ABC";
    QTest::newRow("another modem of the model") << "ABC" << "SN-77" << "" << "serial модема SN-77, на странице — SN-42";
    QTest::newRow("read-only value edited on the page") << "ABC" << "SN-42" << "HACKED"
                                                         << "serial модема SN-42, на странице — HACKED";
}

void tst_ThreadUSB::writeRefusesAnotherModem()
{
    QFETCH(QString, modemId);
    QFETCH(QString, modemSerial);
    QFETCH(QString, pageSerial);
    QFETCH(QString, cause);

    Settings::instance()->setConfirmOP(true);
    auto model = testModel();
    QVERIFY(attachAndRead(*link, model.get()));
    // A real edit is pending, so an untouched EEPROM below means that the write was refused and
    // not that there was nothing to change.
    findParametr(model.get(), QStringLiteral("apn"))->setValue(QStringLiteral("edited.apn"));
    if (!pageSerial.isEmpty())
        findParametr(model.get(), QStringLiteral("serial"))->setValue(pageSerial);
    // Between the read and the write, another modem took the first one's place.
    QByteArray other = storedImage(modemId);
    // Offset 20 and length 8 are those of the serial field.
    putField(other, Base + 20, 8, modemSerial);
    QVERIFY(FakeDfu::setEeprom(other));
    QSignalSpy failures(link.get(), &ThreadUSB::operationFailed);
    QSignalSpy gone(link.get(), &ThreadUSB::disconnectedDevice);
    QSignalSpy messages(link.get(), &ThreadUSB::message);

    link->writeConfig();

    QCOMPARE(FakeDfu::eeprom(), other);
    // The last command is then the read that precedes a write: the modem is identified from fresh
    // data and not from the earlier read.
    QVERIFY(!FakeDfu::runs().commands.last().contains(QStringLiteral("flash")));
    // The refusal comes before a backup is made, so no folder for one may appear.
    QVERIFY(!QDir(QStringLiteral("backup")).exists());
    QCOMPARE(messages.count(), 0);
    QCOMPARE(failures.count(), 1);
    QCOMPARE(failures.at(0).at(0).value<ThreadUSB::Operation>(), ThreadUSB::WriteOperation);
    QCOMPARE(failures.at(0).at(1).toString(), cause);
    // The page goes: the next poll announces the modem that is really there.
    QCOMPARE(gone.count(), 1);
    // The image of the first modem is dropped with the page, so it cannot be taken for the data of
    // the modem now attached.
    QVERIFY(link->lastImage().isEmpty());
}

void tst_ThreadUSB::toolFailures_data()
{
    // The stand-in's fault, or "missing" for no tool at all, and the one command it hits.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("faultOn");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("errors");
    // The start of the cause the user is shown; none for the attaching read the watcher retries.
    QTest::addColumn<QString>("cause");

    // Texts the fake tool prints, kept here because the link passes them on word for word in its
    // error signal.
    const QString written = QStringLiteral("Validating...\n0x0400 bytes written into 0x0400 bytes memory (100.00%).");
    const QString noDevice = QStringLiteral("fakedfu: no device present.\n");
    const QString resetFailed = QStringLiteral("fakedfu: device reset failed\n");
    const QString unplugged = QStringLiteral("fakedfu: modem unplugged: nothing at the named place.\n");
    const QString notStarted = QStringLiteral("не удалось запустить программу прошивки ./tst_threadusb.dll");
    const QString crashed = QStringLiteral("программа прошивки завершилась аварийно");

    QTest::newRow("missing tool, attach") << "missing" << "" << "setup" << QStringList{StartError, ReadError} << "";
    QTest::newRow("missing tool, read") << "missing" << "" << "read" << QStringList{StartError, ReadError} << notStarted;
    // Three errors, since the write begins with a read: the tool does not start, that read fails,
    // and the write fails with it.
    QTest::newRow("missing tool, write") << "missing" << "" << "write"
                                         << QStringList{StartError, ReadError, WriteError} << notStarted;
    // The short limit of 300 set in the test is expected in the message as 1 с.
    QTest::newRow("hang, read") << "hang" << "" << "read" << QStringList{FinishError, ReadError}
                                << "программа прошивки не ответила за 1 с";
    QTest::newRow("hang, write") << "hang" << "flash" << "write" << QStringList{FinishError, WriteError}
                                 << "программа прошивки не ответила за 1 с";
    // A crash yields no text of its own, so the operation's general error stands in both places,
    // here and in the next row.
    QTest::newRow("crash, attach") << "crash" << "" << "setup" << QStringList{ReadError, ReadError} << "";
    QTest::newRow("crash after writing") << "crash" << "flash" << "write" << QStringList{WriteError, WriteError}
                                         << crashed;
    QTest::newRow("stderr only, read") << "stderr" << "" << "read" << QStringList{noDevice, ReadError}
                                       << "программа прошивки сообщила: fakedfu: no device present.";
    QTest::newRow("stderr only, write") << "stderr" << "flash" << "write" << QStringList{noDevice, WriteError}
                                        << "программа прошивки сообщила: fakedfu: no device present.";
    // The exit code decides: output that looks like a complete read does not make it a success.
    // Both output streams appear in the error, while the cause quotes the line about the bytes.
    QTest::newRow("exit code 1, read") << "exit1" << "" << "read"
                                       << QStringList{resetFailed + "0x0800 bytes read from EEPROM.\n", ReadError}
                                       << "программа прошивки сообщила: 0x0800 bytes read from EEPROM.";
    QTest::newRow("exit code 1 after a confirmed write") << "exit1" << "flash" << "write"
                                                         << QStringList{resetFailed + written + "\r\n", WriteError}
                                                         << "программа прошивки сообщила: 0x0400 bytes written";
    // Here the run counts as failed because the closing success text is missing, although the byte
    // count claims 100 percent.
    QTest::newRow("write without the success ending") << "nosuccess" << "" << "write"
                                                      << QStringList{written + "\n", WriteError}
                                                      << "программа прошивки сообщила: 0x0400 bytes written";
    QTest::newRow("flasher's verify failed") << "verify" << "flash" << "write"
                                             << QStringList{"fakedfu: Eeprom did not validate.\n", WriteError}
                                             << "проверка записанного программой прошивки не прошла";
    QTest::newRow("unplugged, read") << "unplugged" << "" << "read" << QStringList{unplugged, ReadError}
                                     << "модем отключён во время чтения";
    QTest::newRow("unplugged, write") << "unplugged" << "flash" << "write" << QStringList{unplugged, WriteError}
                                      << "модем отключён во время записи";
    // Address 0x020 is 32, just behind apn's bytes 16 to 31 and before serial at 36. The check
    // after a write therefore covers bytes outside the fields too.
    const QString mismatch = QStringLiteral("проверка не прошла: в модеме не то, что записано (адрес 0x020)");
    QTest::newRow("modem holds another byte than written") << "wrongbyte" << "flash" << "write"
                                                           << QStringList{mismatch, WriteError} << mismatch;
    const QString unread = QStringLiteral("записан, но не прочитан для проверки: программа прошивки сообщила: "
                                          "fakedfu: no device present.");
    // "read back" is not a command the fake tool knows; the test turns it into a fault on read
    // once the writing stage begins.
    QTest::newRow("written, not read back") << "stderr" << "read back" << "write" << QStringList{unread, WriteError}
                                            << unread;
}

void tst_ThreadUSB::toolFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, faultOn);
    QFETCH(QString, operation);
    QFETCH(QStringList, errors);
    QFETCH(QString, cause);

    // Success messages are on, so a success wrongly reported would show up in the count of
    // messages.
    Settings::instance()->setConfirmOP(true);
    auto model = testModel();
    if (operation != "setup")
        link->setupDevice(model.get());
    // A write follows a read, as in the window: the page holds the modem's own values.
    if (operation == "write")
        link->readConfig();
    // Defaults for an attach or a read, the modem's values for a write. A failed operation must
    // leave them as they are, which is compared at the end.
    QStringList before;
    for (const FieldDef &f : fields)
        before.append(findParametr(model.get(), f.name)->value());
    if (fault == "missing")
        QVERIFY(FakeDfu::uninstall());
    else if (faultOn != "read back")
        QVERIFY(FakeDfu::setFault(fault, faultOn));
    // Short only for the run that hangs, set as its stage begins: the read before a write must not be cut
    // short too, which a sanitized run on a busy machine would be.
    link->setToolTimeouts(10000, 10000);
    if (fault == "hang") {
        connect(link.get(), &ThreadUSB::operationStage, this, [&](ThreadUSB::Operation, const QString &stage) {
            // A read without a named command gets the short limit at whichever stage comes first;
            // the write row waits for the writing stage, so its preceding read keeps the long one.
            if (faultOn.isEmpty() || stage == QStringLiteral("запись"))
                link->setToolTimeouts(10000, 300);
        });
    }
    // Created after the preparing attach and read, so the counts below concern the failing
    // operation alone.
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy failures(link.get(), &ThreadUSB::operationFailed);
    QSignalSpy done(link.get(), &ThreadUSB::operationDone);
    if (faultOn == "read back") {
        // Only the read after the write fails.
        connect(link.get(), &ThreadUSB::operationStage, this, [](ThreadUSB::Operation, const QString &stage) {
            // Set as the stage begins, before the read-back starts. Set any earlier, the fault
            // would hit the read that precedes the write and nothing would be written.
            if (stage == QStringLiteral("запись"))
                QVERIFY(FakeDfu::setFault(QStringLiteral("stderr"), QStringLiteral("read")));
        });
    }
    QStringList reported;
    QList<bool> toolBusy;
    bool running = false;
    // Connected directly, so each error handler call below sees whether the tool was still marked
    // as running at that moment.
    connect(link.get(), &ThreadUSB::toolRunning, this, [&](bool on) { running = on; });
    connect(link.get(), &ThreadUSB::error, this, [&](const QString &text) {
        reported.append(text);
        toolBusy.append(running);
    });

    if (operation == "setup")
        link->setupDevice(model.get());
    else if (operation == "read")
        link->readConfig();
    else
        link->writeConfig();

    QCOMPARE(reported, errors);
    // A failed write is not logged as finished.
    QVERIFY(log->lines().filter(QStringLiteral("Запись в устройство завершена.")).isEmpty());
    QCOMPARE(messages.count(), 0);
    // A failed attach must not announce a modem; the attach made in the preparation came before
    // the spy.
    QCOMPARE(attached.count(), 0);
    QCOMPARE(done.count(), 0);
    QCOMPARE(failures.count(), cause.isEmpty() ? 0 : 1);
    if (!cause.isEmpty()) {
        const QString shown = failures.at(0).at(1).toString();
        QVERIFY2(shown.startsWith(cause), qPrintable(shown));
        // A write that reached the flasher may have changed the modem: the advice names its backup.
        const QString advice = failures.at(0).at(2).toString();
        // Rows that name a command let the write get past its first read, so a backup must exist.
        // With the tool missing the write ends at that first read.
        if (operation == "write" && !faultOn.isEmpty()) {
            QVERIFY(!link->lastBackup().isEmpty());
            QVERIFY(QFile::exists(link->lastBackup()));
            QVERIFY2(advice.contains(QFileInfo(link->lastBackup()).absoluteFilePath()), qPrintable(advice));
            // The journal tells the same.
            Journal journal;
            QString error;
            QVERIFY2(journal.open(&error), qPrintable(error));
            const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
            // The preceding attach and read leave no entry; one write gives one entry, even when
            // it fails.
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.first().result, QString(JournalResult::Failed));
            QCOMPARE(entries.first().error, shown);
        }
    }
    // For a read this shows that nothing is applied halfway: the page is either filled as a whole
    // or left alone.
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(findParametr(model.get(), fields.at(i).name)->value(), before.at(i));
    // The link is told busy while the tool runs and idle again after every path.
    QCOMPARE(toolBusy.first(), true);
    QVERIFY(!running);
    QFile pidFile(QStringLiteral("fakedfu.pid"));
    const QByteArray hangPid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll() : QByteArray();
    if (!hangPid.isEmpty()) {
        // Signal 0 sends nothing and just asks whether the process exists. ESRCH means that the
        // hung tool is gone and also reaped, since a zombie would still be found.
        QCOMPARE(::kill(pid_t(hangPid.toLongLong()), 0), -1);
        QCOMPARE(errno, ESRCH);
    }
}

void tst_ThreadUSB::secretsStayOutOfTheLog()
{
    auto model = testModel();
    ValueRules secret;
    secret.secret = true;
    findParametr(model.get(), QStringLiteral("city"))->setRules(secret);
    link->setupDevice(model.get());

    link->readConfig();
    link->writeConfig();
    // From here readConfig fills in the defaults, which brings the third logged set of values,
    // with port 5000 instead of 8080.
    Settings::instance()->setTemplateMode(true);
    link->readConfig();

    const QStringList lines = log->lines();
    // Read, write and template fill each name the secret without its value; the rest are logged as ever.
    QCOMPARE(lines.count(QStringLiteral("city :  ***")), 3);
    QCOMPARE(lines.count(QStringLiteral("port :  8080")), 2);
    QCOMPARE(lines.count(QStringLiteral("port :  5000")), 1);
    for (const QString &line : lines) {
        // Both texts of the secret are looked for, the one from the modem and the default used by
        // the template.
        QVERIFY2(!line.contains(QStringLiteral("Тверь")) && !line.contains(QStringLiteral("Москва")), qPrintable(line));
    }
    // The mask belongs to the log; the parameter itself holds the plain value.
    QCOMPARE(findParametr(model.get(), QStringLiteral("city"))->value(), QStringLiteral("Москва"));
}

void tst_ThreadUSB::writesAreJournaled()
{
    auto model = testModel();
    ValueRules secret;
    secret.secret = true;
    findParametr(model.get(), QStringLiteral("city"))->setRules(secret);
    QVERIFY(attachAndRead(*link, model.get()));
    findParametr(model.get(), QStringLiteral("apn"))->setValue(QStringLiteral("edited.apn"));
    findParametr(model.get(), QStringLiteral("city"))->setValue(QStringLiteral("Псков"));

    link->writeConfig();
    // A write the tool fails is journaled with its cause.
    QVERIFY(FakeDfu::setFault(QStringLiteral("verify"), QStringLiteral("flash")));
    link->writeConfig();

    Journal journal;
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.size(), 2);
    const JournalEntry &written = entries.at(0);
    QCOMPARE(written.source, QString(JournalSource::Window));
    QCOMPARE(written.model, QStringLiteral("ABC"));
    // The modem is identified by its read-only parameter, the same one that
    // writeRefusesAnotherModem compares.
    QCOMPARE(written.modem, QStringLiteral("serial=SN-42"));
    // Just the edited parameters are listed, old value first; port and tail were not touched. For
    // the secret one the fact of the change is kept and both values are masked.
    QCOMPARE(written.changes, QStringLiteral("apn: modem.apn → edited.apn\ncity: *** → ***"));
    QCOMPARE(written.result, QString(JournalResult::Written));
    QVERIFY(written.error.isEmpty());
    QVERIFY(QFile::exists(written.backup));
    QVERIFY(written.host == Journal::hostName() && written.user == Journal::userName());
    QCOMPARE(entries.at(1).result, QString(JournalResult::Failed));
    QVERIFY2(entries.at(1).error.startsWith(QStringLiteral("проверка записанного")), qPrintable(entries.at(1).error));
    // The modem held the first write's values when the second began.
    QVERIFY(entries.at(1).changes.isEmpty());
}

void tst_ThreadUSB::unwritableJournalStopsTheWrite()
{
    auto model = testModel();
    QVERIFY(attachAndRead(*link, model.get()));
    findParametr(model.get(), QStringLiteral("apn"))->setValue(QStringLiteral("edited.apn"));
    // A folder where the journal file should be: nothing can be written there.
    QVERIFY(QDir().mkdir(QStringLiteral("journal.sqlite")));
    QSignalSpy failures(link.get(), &ThreadUSB::operationFailed);

    link->writeConfig();

    QCOMPARE(FakeDfu::eeprom(), storedImage());
    // The journal has to be writable before the tool may change the modem, so the run ends after
    // the preceding read.
    QVERIFY(!FakeDfu::runs().commands.last().contains(QStringLiteral("flash")));
    QCOMPARE(failures.count(), 1);
    QVERIFY2(failures.at(0).at(1).toString().startsWith(QStringLiteral("журнал записей не записан: ")),
             qPrintable(failures.at(0).at(1).toString()));
    QVERIFY2(failures.at(0).at(2).toString().startsWith(QStringLiteral("В модем ничего не записано.")),
             qPrintable(failures.at(0).at(2).toString()));
}

void tst_ThreadUSB::zeroByteEndsToolOutput()
{
    QVERIFY(FakeDfu::setFault(QStringLiteral("zerobyte")));
    auto model = testModel();
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    QVERIFY(attachAndRead(*link, model.get()));

    // Only the first record (id area and apn) comes before the zero byte.
    QCOMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), QStringLiteral("ABC"));
    // Bytes that never arrived count as FF, so the fields behind the cut are expected to read as
    // they would from such an image.
    QByteArray blank(ImageSize, char(0xFF));
    for (int i = 0; i < fields.size(); ++i) {
        Parametr *p = findParametr(model.get(), fields.at(i).name);
        // The first record carries bytes 0 to 31. The field apn ends exactly there, 16 + 0 + 16 =
        // 32, and keeps its value; serial ends at 44 and is taken from the blank image.
        const QString expected = Base + p->offset() + p->len() <= 32
                ? stored.at(i)
                : parametrFromImage(blank.constData(), Base, p);
        QCOMPARE(p->value(), expected);
    }
}

void tst_ThreadUSB::templateModeRunsNoTool()
{
    Settings::instance()->setTemplateMode(true);
    // Messages are on, yet none is expected: filling a template is not announced as a finished
    // read.
    Settings::instance()->setConfirmOP(true);
    auto model = testModel();
    const auto changes = setAndSpy(model.get(), stored);
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->setupDevice(model.get());
    QCOMPARE(attached.count(), 1);
    // With no modem to ask, the id reported is that of the model itself.
    QCOMPARE(attached.at(0).at(0).toString(), QStringLiteral("ABC"));
    link->readConfig();

    for (int i = 0; i < fields.size(); ++i) {
        const QString value = fields.at(i).defaultValue;
        QCOMPARE(findParametr(model.get(), fields.at(i).name)->value(), value);
        // The same two steps as for a real read, the empty text and then the value, so the page
        // reacts alike in both modes.
        QCOMPARE(*changes[size_t(i)], (QList<QVariantList>{{QString()}, {value}}));
    }
    QCOMPARE(messages.count(), 0);
    QCOMPARE(errors.count(), 0);
    // The fake tool logs its runs in this file, so its absence shows that the tool was not
    // started.
    QVERIFY(!QFile::exists(QStringLiteral("runs.log")));
}

void tst_ThreadUSB::withoutModel_data()
{
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("error");

    QTest::newRow("read a modem") << false << false << ReadError;
    QTest::newRow("write a modem") << false << true << WriteError;
    QTest::newRow("fill a template") << true << false << ReadError;
    QTest::newRow("write in template mode") << true << true << WriteError;
}

void tst_ThreadUSB::withoutModel()
{
    QFETCH(bool, templateMode);
    QFETCH(bool, write);
    QFETCH(QString, error);

    Settings::instance()->setTemplateMode(templateMode);
    Settings::instance()->setConfirmOP(true);
    // The link is used as init leaves it, without setupDevice, so it has no model in any of the
    // rows.
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    if (write)
        link->writeConfig();
    else
        link->readConfig();

    // Exactly one error: the call ends at the missing model and does not go on to the tool, which
    // would add errors of its own.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).toString(), error);
    QCOMPARE(messages.count(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("runs.log")));
}

QTEST_MAIN(tst_ThreadUSB)
#include "tst_threadusb.moc"
