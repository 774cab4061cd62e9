#include <memory>

#include <QtTest>
#include <QTemporaryDir>
#include <QTextCodec>

#include "app/appbasename.h"
#include "app/settings.h"
#include "files/eeprombackup.h"
#include "files/parametrfile.h"
#include "link/hexcodec.h"
#include "link/threadusb.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

const int Base = 8;

struct Field
{
    const char *name;
    int offset;
    int len;
    const char *stored;
    bool readOnly;
};

// What the modem holds before the write.
const Field fields[] = {
    {"apn", 0, 20, "before.apn", false},
    {"port", 20, 6, "8080", false},
    {"serial", 40, 12, "SN-0042", true},
};

std::unique_ptr<Device> makeModel()
{
    std::unique_ptr<Device> model(new Device(nullptr, "BK1", "Backup modem", Base, 0x03eb, 0x2fe4,
                                             "atxmega32a4u"));
    for (const Field &f : fields)
        model->addParametr(f.name, f.offset, f.len, QString(), QString(), QString(), 0, f.readOnly);
    return model;
}

Parametr *parametr(Device *model, const QString &name)
{
    for (Parametr *p : model->parametrs()) {
        if (p->name() == name)
            return p;
    }
    return nullptr;
}

// The modem's EEPROM: every byte distinct from its neighbours, the id and the fields laid in.
QByteArray storedImage()
{
    QByteArray image(ImageSize, '\0');
    for (int i = 0; i < ImageSize; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    auto put = [&image](int address, int len, const QByteArray &text) {
        image.replace(address, len, text.leftJustified(len, '\0', true));
    };
    put(0, Base, "BK1");
    for (const Field &f : fields)
        put(Base + f.offset, f.len, f.stored);
    return image;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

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

private:
    // Attaches the model to the modem of eeprom.bin and reads it, as the window does.
    void attach(Device *model);

    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<ThreadUSB> link;
    QString startDir;
};

void tst_EepromBackup::initTestCase()
{
    appBaseName = QStringLiteral("tst_eeprombackup");
    startDir = QDir::currentPath();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("CP1251"));
}

void tst_EepromBackup::init()
{
    workDir.reset(new QTemporaryDir);
    QVERIFY(workDir->isValid());
    QVERIFY(QDir::setCurrent(workDir->path()));
    QVERIFY(QFile::link(QStringLiteral(FAKEDFU), appBaseName + QStringLiteral(".dll")));
    QVERIFY(writeFile(QStringLiteral("eeprom.bin"), storedImage()));
    Settings::instance()->setTemplateMode(false);
    Settings::instance()->setConfirmOP(false);
    // Polls need the event loop, which these tests never run: only the called slots act.
    link.reset(new ThreadUSB);
}

void tst_EepromBackup::cleanup()
{
    link.reset();
    QDir::setCurrent(startDir);
    workDir.reset();
}

void tst_EepromBackup::attach(Device *model)
{
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    link->setupDevice(model);
    QCOMPARE(attached.count(), 1);
    link->readConfig();
}

void tst_EepromBackup::writeKeepsBackupOfModemBefore()
{
    auto model = makeModel();
    attach(model.get());
    parametr(model.get(), "apn")->setValue(QStringLiteral("after.apn"));
    parametr(model.get(), "port")->setValue(QStringLiteral("1"));
    QSignalSpy errors(link.get(), &ThreadUSB::error);

    link->writeConfig();

    QCOMPARE(errors.count(), 0);
    QCOMPARE(parametr(model.get(), "apn")->value(), QStringLiteral("after.apn"));
    const QStringList backups = QDir(QStringLiteral("backup")).entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^BK1-\\d{8}-\\d{6}\\.sdp$")).match(backups.first()).hasMatch(),
             qPrintable(backups.first()));

    // The backup is a parameter file of the model holding the whole image the modem had.
    QFile file(QStringLiteral("backup/") + backups.first());
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const ParametrFileData data = scanParametrFile(&file);
    QVERIFY(data.isWellFormed());
    QCOMPARE(parametrFileMismatch(data, model.get()), QString());
    char image[ImageSize];
    hexToImage(data.hex, image, ImageSize);
    QCOMPARE(QByteArray(image, ImageSize), storedImage());
    // One record per EEPROM page of the chip (32 bytes), then the end record.
    QCOMPARE(data.hex.count(QLatin1Char(':')), ImageSize / 32 + 1);

    // Opening it gives back the values the modem held before the write.
    applyParametrFile(data, model.get());
    QCOMPARE(parametr(model.get(), "apn")->value(), QStringLiteral("before.apn"));
    QCOMPARE(parametr(model.get(), "port")->value(), QStringLiteral("8080"));
}

void tst_EepromBackup::backupsNeverOverwriteEachOther()
{
    auto model = makeModel();
    char image[ImageSize];
    memset(image, 'A', ImageSize);
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 5, 7));
    QString error;
    const QString first = writeEepromBackup(model.get(), image, when, &error);
    memset(image, 'B', ImageSize);
    const QString second = writeEepromBackup(model.get(), image, when, &error);
    QCOMPARE(first, QStringLiteral("backup/BK1-20260301-090507.sdp"));
    QCOMPARE(second, QStringLiteral("backup/BK1-20260301-090507-2.sdp"));

    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    hexToImage(scanParametrFile(&file).hex, image, ImageSize);
    QCOMPARE(QByteArray(image, ImageSize), QByteArray(ImageSize, 'A'));

    // An id with characters no file name should hold is made safe.
    Device odd(nullptr, "../x y", "Odd", Base, 0x03eb, 0x2fe4, "atxmega32a4u");
    QCOMPARE(writeEepromBackup(&odd, image, when, &error), QStringLiteral("backup/model.._x_y-20260301-090507.sdp"));
}

void tst_EepromBackup::writeRefusedWithoutBackup()
{
    auto model = makeModel();
    attach(model.get());
    parametr(model.get(), "apn")->setValue(QStringLiteral("after.apn"));
    // A file where the folder should be: not even root can make the folder.
    QVERIFY(writeFile(QStringLiteral("backup"), "not a folder"));
    QSignalSpy errors(link.get(), &ThreadUSB::error);
    QSignalSpy messages(link.get(), &ThreadUSB::message);

    link->writeConfig();

    QCOMPARE(readFile(QStringLiteral("eeprom.bin")), storedImage());
    QVERIFY(!readFile(QStringLiteral("runs.log")).contains("flash"));
    // The reason is shown (message) and logged (error), then the write's own failure follows.
    QCOMPARE(messages.count(), 1);
    const QString shown = messages.at(0).at(0).toString();
    QVERIFY2(shown.startsWith(QStringLiteral("Не удалось сохранить резервную копию EEPROM")), qPrintable(shown));
    QVERIFY(shown.contains(QDir(QStringLiteral("backup")).absolutePath()));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).at(0).toString(), shown);
    QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("Возникла ошибка записи параметров в устройство."));
}

QTEST_MAIN(tst_EepromBackup)
#include "tst_eeprombackup.moc"
