#include <memory>

#include <QtTest>

#include "files/appbasename.h"
#include "files/eeprombackup.h"
#include "files/journal.h"
#include "link/flashertool.h"
#include "link/modemwrite.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/linkworkdir.h"
#include "tests/support/testmodel.h"

// Lets a Stage travel through a QVariant, which addColumn() and QFETCH need for the "stage"
// column.
Q_DECLARE_METATYPE(ModemWrite::Stage)

namespace {

// The model's fields start here; the bytes below it hold the identifier that modemImage() writes
// at address 0.
const int Base = 16;
// Offsets count from Base, so apn covers bytes 16 to 31 and serial bytes 36 to 43. Bytes 32 to 35
// belong to no field, which the "read back differing" row makes use of.
const QList<FieldDef> fields = {
    {"apn", 0, 16, "internet"},
    {"serial", 20, 8, "SN-1", true},
};
const QString Chip = QStringLiteral("atxmega64a4u");

QByteArray modemImage()
{
    QByteArray image(ImageSize, '\0');
    // The filler differs from one byte to the next, so shifted or blank data cannot pass for the
    // image. Since 37 is odd, all 256 values occur before the pattern repeats: byte 0 is 11, byte
    // 1 is 48, byte 0x20 is 0xAB.
    for (int i = 0; i < ImageSize; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    putField(image, 0, Base, QStringLiteral("ABC"));
    putField(image, Base + 0, 16, QStringLiteral("old.apn"));
    putField(image, Base + 20, 8, QStringLiteral("SN-7"));
    return image;
}

// Differs from modemImage() in the apn field alone, so the journal has exactly one change to
// report.
QByteArray newImage()
{
    QByteArray image = modemImage();
    putField(image, Base + 0, 16, QStringLiteral("new.apn"));
    return image;
}

} // namespace

class tst_ModemWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stages_data();
    void stages();
    void journalMissingTheResult();

private:
    std::unique_ptr<LinkWorkDir> workDir;
};

void tst_ModemWrite::initTestCase()
{
    appBaseName = QStringLiteral("tst_modemwrite");
}

// Runs before each data row, so a fault, a blocked path or a journal left by one row cannot reach
// the next.
void tst_ModemWrite::init()
{
    workDir.reset(new LinkWorkDir(modemImage()));
    QVERIFY(workDir->isReady());
}

void tst_ModemWrite::cleanup()
{
    // Ends the old directory's life before init() makes another. With reset(new ...) alone, the
    // new object would be constructed while the old one still existed.
    workDir.reset();
}

void tst_ModemWrite::stages_data()
{
    // What stands in the way: the stand-in's fault and the command it hits, or "backup", "journal", "held".
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("faultOn");
    QTest::addColumn<ModemWrite::Stage>("stage");
    // The journal entry's result; empty when none is added.
    QTest::addColumn<QString>("journaled");
    // The start of the cause.
    QTest::addColumn<QString>("cause");
    // What the modem holds afterwards: "before", "new", or "spoiled" (new, byte 0x20 turned over).
    QTest::addColumn<QString>("holds");

    const QString failed = QString::fromUtf8(JournalResult::Failed);
    // The one row without an obstacle: both strings are empty, so stages() sets no fault and no
    // hook that refuses.
    QTest::newRow("written and read back") << "" << "" << ModemWrite::Written
                                           << QString::fromUtf8(JournalResult::Written) << "" << "new";
    QTest::newRow("no backup possible") << "backup" << "" << ModemWrite::BackingUp << ""
                                        << "резервная копия не сохранена: " << "before";
    QTest::newRow("journal refusing the entry") << "journal" << "" << ModemWrite::Journaling << ""
                                                << "журнал записей не записан: " << "before";
    QTest::newRow("held back by the caller") << "held" << "" << ModemWrite::HeldBack
                                             << QString::fromUtf8(JournalResult::Refused) << "stopped" << "before";
    QTest::newRow("flasher failing") << "verify" << "flash" << ModemWrite::Writing << failed
                                     << "проверка записанного программой прошивки не прошла" << "before";
    // The stage is the same as in the row above, yet the modem already holds the new image: a
    // failed flash command does not prove that nothing was written.
    QTest::newRow("flasher crashing after its write") << "crash" << "flash" << ModemWrite::Writing << failed
                                                      << "программа прошивки завершилась аварийно" << "new";
    QTest::newRow("written, read back failing") << "stderr" << "read" << ModemWrite::ReadingBack << failed
                                                << "записан, но не прочитан для проверки: программа прошивки "
                                                   "сообщила: fakedfu: no device present." << "new";
    // Address 0x20 lies between the two fields, so this row passes only if the comparison covers
    // the whole image and not just the fields' bytes.
    QTest::newRow("read back differing") << "wrongbyte" << "flash" << ModemWrite::Comparing << failed
                                         << "проверка не прошла: в модеме не то, что записано (адрес 0x020)"
                                         << "spoiled";
}

void tst_ModemWrite::stages()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, faultOn);
    QFETCH(ModemWrite::Stage, stage);
    QFETCH(QString, journaled);
    QFETCH(QString, cause);
    QFETCH(QString, holds);

    const std::unique_ptr<Device> model = makeModel("ABC", "Test modem", Base, 0x2fe4, Chip, fields);
    if (obstacle == "backup")
        // A file where the backup folder should be.
        QVERIFY(QFile(eepromBackupDir()).open(QIODevice::WriteOnly));
    else if (!faultOn.isEmpty())
        QVERIFY(FakeDfu::setFault(obstacle, faultOn));
    // A folder where the journal file should be: it cannot be opened.
    const QString journalPath = obstacle == "journal" ? QStringLiteral("blocked") : QStringLiteral("journal.sqlite");
    // The folder has to exist before open() is tried below, because it is what makes the opening
    // fail.
    if (obstacle == "journal")
        QVERIFY(QDir().mkdir(journalPath));
    Journal journal(journalPath);
    QString openError;
    const bool opened = journal.open(&openError);
    QCOMPARE(opened, obstacle != "journal");

    FlasherTool tool;
    // Without an open journal the write gets a null pointer and the reason. It is still expected
    // to make the backup and then stop at Journaling.
    ModemWrite write(tool, opened ? &journal : nullptr, openError);
    QList<ModemWrite::Stage> told;
    // The lambda keeps a reference to told, so the list has to outlive the call to write().
    write.setStageHook([&told](ModemWrite::Stage step) { told.append(step); });
    if (obstacle == "held")
        write.setHoldBack([] { return QStringLiteral("stopped"); });
    JournalEntry entry;
    entry.source = QString::fromUtf8(JournalSource::Window);
    entry.place = QStringLiteral("usb:001:002");
    entry.model = model->id();

    const ModemWrite::Result result = write.write(model.get(), 0, modemImage(), newImage(), entry);

    QCOMPARE(result.stage, stage);
    // Compares just the beginning, as the rest of a cause may depend on the system. An empty
    // expectation matches any text here; the check two lines down demands that a finished write
    // has no cause.
    QVERIFY2(result.cause.left(cause.size()) == cause, qPrintable(result.cause));
    QCOMPARE(result.written(), stage == ModemWrite::Written);
    QCOMPARE(result.cause.isEmpty(), result.written());
    QCOMPARE(result.mismatchAt, stage == ModemWrite::Comparing ? 0x20 : -1);
    QVERIFY2(result.finishError.isEmpty(), qPrintable(result.finishError));
    // Every write but the one without a backup keeps one, of the modem as it was.
    QCOMPARE(result.backup.isEmpty(), stage == ModemWrite::BackingUp);
    if (!result.backup.isEmpty())
        QVERIFY(QFile::exists(result.backup));

    // The expected bytes are built from the row and not from the result, so a wrong claim about
    // what was touched shows up. For "spoiled", byte 0x20 turns from 0xAB into 0x54.
    QByteArray expected = holds == "before" ? modemImage() : newImage();
    if (holds == "spoiled")
        expected[0x20] = char(~expected.at(0x20));
    QCOMPARE(FakeDfu::eeprom(), expected);
    const QStringList commands = FakeDfu::runs().commands;
    // The spaces around the word match it as a separate argument, not as part of a path or a
    // longer word.
    QCOMPARE(commands.filter(QStringLiteral(" flash ")).size(), result.touched() ? 1 : 0);
    QCOMPARE(commands.filter(QStringLiteral(" read ")).size(), stage >= ModemWrite::ReadingBack ? 1 : 0);
    // Drops the steps that come after the stage reached: a row ending at Writing expects BackingUp
    // and Writing. This and the check above rely on the Stage values being declared in the order
    // of the work.
    QList<ModemWrite::Stage> steps{ModemWrite::BackingUp, ModemWrite::Writing, ModemWrite::ReadingBack};
    while (!steps.isEmpty() && steps.last() > stage)
        steps.removeLast();
    QCOMPARE(told, steps);

    if (!opened)
        return;
    QString error;
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.size(), journaled.isEmpty() ? 0 : 1);
    // Of the rows with an open journal, just the one without a backup ends here: that write
    // stopped before it added an entry.
    if (journaled.isEmpty())
        return;
    const JournalEntry &kept = entries.first();
    QCOMPARE(kept.id, result.entry);
    QCOMPARE(kept.result, journaled);
    QCOMPARE(kept.error, result.cause);
    QCOMPARE(kept.source, entry.source);
    QCOMPARE(kept.place, entry.place);
    // The test never sets the changes, the backup or the host in its entry; write() has to fill
    // them in. The serial number is equal in both images and so is not listed.
    QCOMPARE(kept.changes, QStringLiteral("apn: old.apn → new.apn"));
    // The journal keeps the absolute path, so the comparison has to run while the working
    // directory is still the row's own.
    QCOMPARE(kept.backup, QFileInfo(result.backup).absoluteFilePath());
    QCOMPARE(kept.host, Journal::hostName());
}

void tst_ModemWrite::journalMissingTheResult()
{
    const std::unique_ptr<Device> model = makeModel("ABC", "Test modem", Base, 0x2fe4, Chip, fields);
    Journal journal(QStringLiteral("journal.sqlite"));
    QString error;
    QVERIFY2(journal.open(&error), qPrintable(error));
    FlasherTool tool;
    ModemWrite write(tool, &journal);
    QStringList finished;
    // Stands in for a last step that fails after the modem was written. It notes the result it was
    // given, then reports a reason and returns false.
    write.setFinisher([&finished](const ModemWrite::Result &result, QString *why) {
        finished.append(ModemWrite::journalResult(result));
        *why = QStringLiteral("server gone");
        return false;
    });

    const ModemWrite::Result result = write.write(model.get(), 0, modemImage(), newImage(), JournalEntry());

    // The modem is written all the same; only the journal's record of it is missing.
    QVERIFY(result.written());
    QCOMPARE(FakeDfu::eeprom(), newImage());
    // One element means the finisher ran once, and that it already saw the successful outcome.
    QCOMPARE(finished, QStringList{QString::fromUtf8(JournalResult::Written)});
    QCOMPARE(result.finishError, QStringLiteral("server gone"));
    const QList<JournalEntry> entries = journal.entries(QDateTime(), QString(), &error);
    QCOMPARE(entries.size(), 1);
    // The entry is added as Started before the write and keeps that value when finishing fails, so
    // a remaining Started does not mean the modem is unchanged.
    QCOMPARE(entries.first().result, QString::fromUtf8(JournalResult::Started));
}

QTEST_GUILESS_MAIN(tst_ModemWrite)
#include "tst_modemwrite.moc"
