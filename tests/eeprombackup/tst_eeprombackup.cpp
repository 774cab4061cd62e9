/*
 * Tests that the modem's EEPROM is saved to a parameter file in the backup folder before a write,
 * and that the write is refused when that backup cannot be made. Two tests go through ThreadUSB:
 * they attach and read, change values in the model, call writeConfig, then look at the folder, the
 * fake modem or the emitted signals. The others call writeEepromBackup directly to reach name
 * clashes, file system faults and permissions. QtTest runs init before each test and each data
 * row, so none starts with the work folder or link of the one before.
 */
#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QtTest>
#include <QTemporaryDir>
#include <QTextCodec>

#include "files/appbasename.h"
#include "ui/settings.h"
#include "files/eeprombackup.h"
#include "files/parametrfile.h"
#include "model/hexcodec.h"
#include "link/threadusb.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/linkworkdir.h"
#include "tests/support/testmodel.h"

namespace {

// Field offsets count from here, after the id: serial, at offset 40, starts at image byte 48.
const int Base = 8;

// The modem's parameters and what it holds in them before the write.
const QList<FieldDef> fields = {
    {QStringLiteral("apn"), 0, 20, QString()},
    {QStringLiteral("port"), 20, 6, QString()},
    {QStringLiteral("serial"), 40, 12, QString(), true},
};
// Matched to fields by index, so both lists need the same length and order.
const char *const stored[] = {"before.apn", "8080", "SN-0042"};

// The call is qualified because this function hides the helper of the same name that takes
// arguments.
std::unique_ptr<Device> makeModel()
{
    return ::makeModel(QStringLiteral("BK1"), QStringLiteral("Backup modem"), Base, 0x2fe4,
                       QStringLiteral("atxmega32a4u"), fields);
}

// The modem's EEPROM: every byte distinct from its neighbours, the id and the fields laid in.
QByteArray storedImage()
{
    QByteArray image(ImageSize, '\0');
    // Neighbours differ by 37 modulo 256 (11, 48, 85 and so on), and a value comes back only after
    // 256 bytes, so shifted or missing bytes show up in a comparison. The fill comes before
    // putField, which would otherwise be overwritten.
    for (int i = 0; i < ImageSize; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    putField(image, 0, Base, QStringLiteral("BK1"));
    for (int i = 0; i < fields.size(); ++i)
        putField(image, Base + fields.at(i).offset, fields.at(i).len, QString::fromLatin1(stored[i]));
    return image;
}

// Creates or truncates the file; a short write counts as failure.
bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every name in the folder, hidden ones included.
QStringList entries(const QString &folder)
{
    // Hidden and system entries are listed so that a leftover temporary file or dangling link is
    // noticed too. A path that is not a folder gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

enum class Fault { FullFileSystem, FolderRefusesFiles, NameTooLong, FileInPlaceOfFolder };

} // namespace

// QtTest carries data columns in QVariant, which needs the enum registered before addColumn and
// QFETCH use it.
Q_DECLARE_METATYPE(Fault)

class tst_EepromBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeKeepsBackupOfModemBefore();
    void backupsNeverOverwriteEachOther();
    void writeRefusedWithoutBackup();
    void failedBackupLeavesNoFile_data();
    void failedBackupLeavesNoFile();
    void backupImageOnlyFromWholeImage();
    void backupForOwnerOnly_data();
    void backupForOwnerOnly();

private:
    // Declared before link, so that link is destroyed first even without cleanup.
    std::unique_ptr<LinkWorkDir> workDir;
    std::unique_ptr<ThreadUSB> link;
};

void tst_EepromBackup::initTestCase()
{
    appBaseName = QStringLiteral("tst_eeprombackup");
    // Fixes the 8-bit text conversions, so results do not depend on the locale of the machine
    // running the tests.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("CP1251"));
}

void tst_EepromBackup::init()
{
    workDir.reset(new LinkWorkDir(storedImage()));
    QVERIFY(workDir->isReady());
    // Settings is one shared instance, so its flags are set again for each test.
    Settings::instance()->setTemplateMode(false);
    Settings::instance()->setConfirmOP(false);
    // Polls need the event loop, which these tests never run: only the called slots act.
    link.reset(new ThreadUSB);
}

void tst_EepromBackup::cleanup()
{
    // The reverse of init: the link goes before the work folder it was created in.
    link.reset();
    workDir.reset();
}

void tst_EepromBackup::writeKeepsBackupOfModemBefore()
{
    auto model = makeModel();
    // Reading first puts the stored values in the model; the setValue calls then change the model
    // alone, so the modem and the model differ when the write starts.
    QVERIFY(attachAndRead(*link, model.get()));
    findParametr(model.get(), QStringLiteral("apn"))->setValue(QStringLiteral("after.apn"));
    findParametr(model.get(), QStringLiteral("port"))->setValue(QStringLiteral("1"));
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->writeConfig();

    QCOMPARE(errors.count(), 0);
    // Making the backup must not put the old values back into the model being written.
    QCOMPARE(findParametr(model.get(), QStringLiteral("apn"))->value(), QStringLiteral("after.apn"));
    const QStringList backups = QDir(QStringLiteral("backup")).entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    // The time comes from the clock, so only the form of the name is checked. With no earlier
    // backup there must be no number after the time.
    QVERIFY2(QRegularExpression(QStringLiteral("^BK1-\\d{8}-\\d{6}\\.sdp$")).match(backups.first()).hasMatch(),
             qPrintable(backups.first()));

    // The backup is a parameter file of the model holding the whole image the modem had.
    QFile file(QStringLiteral("backup/") + backups.first());
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const ParametrFileData data = scanParametrFile(&file);
    QVERIFY(data.isWellFormed());
    // An empty string means that the file fits this model.
    QCOMPARE(parametrFileMismatch(data, model.get()), QString());
    char image[ImageSize];
    hexToImage(data.hex, image, ImageSize);
    QCOMPARE(QByteArray(image, ImageSize), storedImage());
    // One record per EEPROM page of the chip (32 bytes), then the end record.
    QCOMPARE(data.hex.count(QLatin1Char(':')), ImageSize / 32 + 1);

    // Opening it gives back the values the modem held before the write.
    applyParametrFile(data, model.get());
    QCOMPARE(findParametr(model.get(), QStringLiteral("apn"))->value(), QStringLiteral("before.apn"));
    QCOMPARE(findParametr(model.get(), QStringLiteral("port"))->value(), QStringLiteral("8080"));
}

void tst_EepromBackup::backupsNeverOverwriteEachOther()
{
    auto model = makeModel();
    char image[ImageSize];
    memset(image, 'A', ImageSize);
    // A fixed time makes both calls want the same file name; the second one has to get the suffix
    // -2.
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 5, 7));
    QString error;
    const QString first = writeEepromBackup(model.get(), image, when, &error);
    memset(image, 'B', ImageSize);
    const QString second = writeEepromBackup(model.get(), image, when, &error);
    QCOMPARE(first, QStringLiteral("backup/BK1-20260301-090507.sdp"));
    QCOMPARE(second, QStringLiteral("backup/BK1-20260301-090507-2.sdp"));

    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // The buffer still holds the B bytes of the second backup, so finding A proves that they came
    // from the first file.
    hexToImage(scanParametrFile(&file).hex, image, ImageSize);
    QCOMPARE(QByteArray(image, ImageSize), QByteArray(ImageSize, 'A'));

    // An id with characters no file name should hold is made safe.
    Device odd(nullptr, "../x y", "Odd", Base, 0x03eb, 0x2fe4, "atxmega32a4u");
    // The slash and the space become underscores while the dots stay, giving .._x_y, and model is
    // put in front. Without a slash the name cannot lead out of the backup folder.
    QCOMPARE(writeEepromBackup(&odd, image, when, &error), QStringLiteral("backup/model.._x_y-20260301-090507.sdp"));
}

void tst_EepromBackup::writeRefusedWithoutBackup()
{
    auto model = makeModel();
    QVERIFY(attachAndRead(*link, model.get()));
    findParametr(model.get(), QStringLiteral("apn"))->setValue(QStringLiteral("after.apn"));
    // A file where the folder should be: not even root can make the folder.
    QVERIFY(writeFile(QStringLiteral("backup"), "not a folder"));
    // The spies are created after the read, so they count only what writeConfig emits.
    QSignalSpy errors(link.get(), &ThreadUSB::error);
    QSignalSpy messages(link.get(), &ThreadUSB::message);
    QSignalSpy failures(link.get(), &ThreadUSB::operationFailed);

    link->writeConfig();

    // An unchanged image shows that nothing was written; the loop below also rules out a flash
    // command that was run without changing a byte.
    QCOMPARE(FakeDfu::eeprom(), storedImage());
    for (const QString &command : FakeDfu::runs().commands)
        QVERIFY2(!command.contains(QStringLiteral("flash")), qPrintable(command));
    // A failure, never a success message: the reason goes to the user and to the log.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(failures.count(), 1);
    // Argument 1 of operationFailed carries the cause, argument 2 the state the modem was left in.
    const QString cause = failures.at(0).at(1).toString();
    QVERIFY2(cause.startsWith(QStringLiteral("резервная копия не сохранена: ")), qPrintable(cause));
    QVERIFY(cause.contains(QDir(QStringLiteral("backup")).absolutePath()));
    QVERIFY(failures.at(0).at(2).toString().startsWith(QStringLiteral("В модем ничего не записано.")));
    // The order matters: first the backup's own error, then the general one for the write.
    QCOMPARE(errors.count(), 2);
    QVERIFY(errors.at(0).at(0).toString().startsWith(QStringLiteral("Не удалось сохранить резервную копию EEPROM")));
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("Возникла ошибка записи параметров в устройство."));
}

void tst_EepromBackup::failedBackupLeavesNoFile_data()
{
    QTest::addColumn<Fault>("fault");
    // The system's words for the reason; a folder the kernel refuses files in may also be mounted read-only.
    QTest::addColumn<QStringList>("reasons");

    // The full disk is imitated with a file size limit, so the reason is the one for an oversized
    // file, not for lack of space.
    QTest::newRow("file system full") << Fault::FullFileSystem << QStringList{QStringLiteral("File too large")};
    QTest::newRow("folder refuses new files") << Fault::FolderRefusesFiles
            << QStringList{QStringLiteral("Permission denied"), QStringLiteral("Read-only file system")};
    QTest::newRow("name too long") << Fault::NameTooLong << QStringList{QStringLiteral("File name too long")};
    QTest::newRow("file in place of the folder") << Fault::FileInPlaceOfFolder
            << QStringList{QStringLiteral("Not a directory")};
}

void tst_EepromBackup::failedBackupLeavesNoFile()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, reasons);

    auto model = makeModel();
    // With 300 characters the id alone exceeds the usual limit of 255 bytes for a file name, so
    // the folder is usable but the file cannot be created.
    if (fault == Fault::NameTooLong)
        model = ::makeModel(QString(300, QLatin1Char('L')), QStringLiteral("Long"), Base, 0x2fe4,
                            QStringLiteral("atxmega32a4u"), fields);
    if (fault == Fault::FolderRefusesFiles) {
        // Even root cannot make files in sysfs; a folder with no write right would not stop root.
        QVERIFY(QFile::link(QStringLiteral("/sys"), QStringLiteral("backup")));
    } else if (fault == Fault::FileInPlaceOfFolder) {
        QVERIFY(writeFile(QStringLiteral("backup"), "not a folder"));
    } else {
        // Made beforehand, so that the listings before and after the call can be equal.
        QVERIFY(QDir().mkdir(QStringLiteral("backup")));
    }
    // Both listings are taken after the setup and before the call; whatever differs later was left
    // by the failed backup.
    const QStringList here = entries(QStringLiteral("."));
    const QStringList inFolder = entries(QStringLiteral("backup"));
    const QByteArray image = storedImage();
    QString error;
    QString path;
    if (fault == Fault::FullFileSystem) {
        // The file system fills up after 1 KiB of the file: the write stops part way.
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails
        // with an error instead, which is the case under test.
        const auto previousSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard one stays, so the process may raise the limit
        // again without special rights.
        small.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        path = writeEepromBackup(model.get(), image.constData(), QDateTime::currentDateTime(), &error);
        // Restored before the results are checked, because a failed check returns at once and
        // would leave the limit on for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousSignal);
    } else {
        path = writeEepromBackup(model.get(), image.constData(), QDateTime::currentDateTime(), &error);
    }

    QCOMPARE(path, QString());
    // The message starts with the absolute folder path and ends with a colon and the reason; one
    // match from the list is enough.
    QVERIFY2(std::any_of(reasons.cbegin(), reasons.cend(), [&error](const QString &reason) {
                 return error.endsWith(QStringLiteral(": ") + reason);
             }), qPrintable(error));
    QVERIFY2(error.startsWith(QDir(QStringLiteral("backup")).absolutePath()), qPrintable(error));
    QCOMPARE(entries(QStringLiteral(".")), here);
    QCOMPARE(entries(QStringLiteral("backup")), inFolder);
}

void tst_EepromBackup::backupImageOnlyFromWholeImage()
{
    auto model = makeModel();
    const QByteArray image = storedImage();
    QString error;
    const QString path = writeEepromBackup(model.get(), image.constData(), QDateTime::currentDateTime(), &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    QFile backup(path);
    QVERIFY(backup.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(eepromBackupImage(scanParametrFile(&backup).hex, ImageSize), image);

    // A parameter file of values holds the id and the fields, not the bytes between them.
    QBuffer values;
    QVERIFY(values.open(QIODevice::ReadWrite));
    QVERIFY(writeParametrFile(&values, model.get()));
    // Writing leaves the position at the end of the buffer, so the scan would find nothing without
    // going back.
    values.seek(0);
    const QString records = scanParametrFile(&values).hex;
    // Any uncovered byte makes the result empty. Here port ends at byte 33 and serial starts at
    // 48, so bytes 34 to 47 are among those missing.
    QCOMPARE(eepromBackupImage(records, ImageSize), QByteArray());
    // Its id area alone is whole.
    QCOMPARE(eepromBackupImage(records, Base).left(Base), image.left(Base));
}

void tst_EepromBackup::backupForOwnerOnly_data()
{
    QTest::addColumn<int>("mask");
    // The folder's mode before the backup; 0 when there is none yet.
    QTest::addColumn<int>("folderBefore");

    QTest::newRow("umask 022, new folder") << 022 << 0;
    // A zero mask removes no rights: a file created with 0666 stays 0666, where 022 would give
    // 0644. The backup has to narrow the mode itself.
    QTest::newRow("umask 000, new folder") << 0 << 0;
    QTest::newRow("umask 022, folder left open by an earlier version") << 022 << 0755;
    QTest::newRow("umask 000, folder open to everyone") << 0 << 0777;
}

void tst_EepromBackup::backupForOwnerOnly()
{
    QFETCH(int, mask);
    QFETCH(int, folderBefore);

    const mode_t savedMask = ::umask(mode_t(mask));
    // The mask belongs to the whole process, and a failed check returns early, so a guard puts it
    // back on every way out.
    const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
    if (folderBefore != 0) {
        QVERIFY(QDir().mkdir(QStringLiteral("backup")));
        // Unlike mkdir, chmod is not cut by the mask, so the folder gets exactly the mode of the
        // row.
        QCOMPARE(::chmod("backup", mode_t(folderBefore)), 0);
    }
    auto model = makeModel();
    QString error;
    const QString path = writeEepromBackup(model.get(), storedImage().constData(), QDateTime::currentDateTime(), &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));

    struct stat file;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &file), 0);
    // The mask 07777 drops the file type bits from st_mode and keeps the permission and special
    // bits.
    QCOMPARE(file.st_mode & 07777, mode_t(0600));
    struct stat folder;
    QCOMPARE(::stat("backup", &folder), 0);
    // The owner needs the execute bit as well, to reach files inside the folder. A folder that was
    // already there must end up with this mode too.
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
}

// The moc output is included below because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(tst_EepromBackup)
#include "tst_eeprombackup.moc"
