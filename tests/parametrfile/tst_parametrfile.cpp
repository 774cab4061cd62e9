/*
 * Tests saving a device's values to a parameter file and loading them again, in the order a caller
 * has to follow: scan the file, check that it is well formed, ask for a mismatch with the device,
 * and apply it if there is none. Small models built by testModel() stand for the device, and the
 * reader's cases come from fixture files under dataDir. The last test breaks the save itself and
 * checks that the old file and its folder stay as they were. The helpers read values, bytes and
 * folder entries so that states before and after can be compared.
 */
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#include "model/device.h"
#include "model/parametr.h"
#include "files/parametrfile.h"
#include "tests/support/testmodel.h"

namespace {

const QString dataDir = QStringLiteral(SD_TESTDATA "/parametrfile/");

// A small model; the last field of withTail reaches past the 2048-byte image.
std::unique_ptr<Device> testModel(bool withTail = false)
{
    // Offsets count from the base 0x10 passed below. The first four fields adjoin without gaps,
    // and the fifth covers 0x7F0 to 0x7FF, the last bytes of the 0x800-byte image.
    QList<FieldDef> fields = {
        {"APN", 0x00, 0x20, "internet"},
        {"Порт", 0x20, 6, "8080"},
        {"Серийный номер", 0x26, 9, "SN000001", true},
        {"Имя", 0x2F, 0x11, "Модем"},
        {"Конец", 0x7E0, 0x10, "end"},
    };
    if (withTail)
        fields.append({"Хвост", 0x7E8, 0x10, "tail"});
    return makeModel("A1", "Тестовый модем", 0x10, 0x2FFB, "atxmega32a4u", fields);
}

// Lists the values in the order of the model's fields, which the expected lists in the tests have
// to follow.
QStringList valuesOf(const Device *device)
{
    QStringList values;
    for (const Parametr *parametr : device->parametrs())
        values << parametr->value();
    return values;
}

void setValues(Device *device, const QStringList &values)
{
    const QList<Parametr *> parametrs = device->parametrs();
    // Needs at least one value for each parameter; at() does not accept an index past the end of a
    // shorter list.
    for (int i = 0; i < parametrs.size(); ++i)
        parametrs.at(i)->setValue(values.at(i));
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // The marker tells a file that cannot be opened from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &dir)
{
    // Hidden and system entries are included so that a temporary file left by a failed save is
    // noticed whatever its name.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Limits the size of files this process writes; write() then fails with EFBIG instead of a signal.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Comes before the limit is lowered, because the signal's default action would end the
        // whole test program.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Lowers the soft limit and leaves the hard one, so an ordinary user can raise it again in
        // the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Takes the limit back before the signal's handling, the reverse of the constructor, so no
        // write meets the limit with the default action in force. Both settings hold for the whole
        // process, so an object of this class should live briefly.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old;
    void (*m_oldHandler)(int);
};

} // namespace

class tst_ParametrFile : public QObject
{
    Q_OBJECT

private slots:
    void saveThenLoad();
    void writtenLayout();
    void writerReportsFailure();
    void reader_data();
    void reader();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
};

void tst_ParametrFile::saveThenLoad()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("model.sdp");
    {
        // The inner block closes this file, and so writes it out, before the save replaces it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file that the save replaces");
    }

    const std::unique_ptr<Device> device = testModel();
    // Full-length, empty and Cyrillic values; the read-only one must not travel.
    const QStringList saved = {"internet.provider.example.com.1", "", "SAVED", "Модем №1 Ёж", "конец"};
    setValues(device.get(), saved);
    // Has to be registered before the save, and the test fails if the message never comes. The
    // text is matched exactly, including the two spaces and the quotes that qDebug() puts around a
    // QString.
    QTest::ignoreMessage(QtDebugMsg, ("Сохраняю параметры в файл:  \"" + path + '"').toUtf8().constData());
    QVERIFY(saveParametrFile(path, device.get()));

    // Overwrites everything, so a value that is right afterwards can only have come from the file.
    // "KEPT" differs from "SAVED" to show which one the read-only field ends up with.
    setValues(device.get(), {"x", "x", "KEPT", "x", "x"});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const ParametrFileData data = scanParametrFile(&file);
    QVERIFY(data.isWellFormed());
    QCOMPARE(parametrFileMismatch(data, device.get()), QString());
    applyParametrFile(data, device.get());

    QCOMPARE(valuesOf(device.get()), QStringList({saved[0], saved[1], "KEPT", saved[3], saved[4]}));
}

void tst_ParametrFile::writtenLayout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("layout.sdp");
    const std::unique_ptr<Device> device = testModel();
    QVERIFY(saveParametrFile(path, device.get()));
    // Compares the complete text with a fixture, so any change to the written layout or to the
    // model's default values needs a new layout.sdp.
    QCOMPARE(QString::fromUtf8(contents(path)), QString::fromUtf8(contents(dataDir + "layout.sdp")));
}

void tst_ParametrFile::writerReportsFailure()
{
    const std::unique_ptr<Device> device = testModel();
    QBuffer buffer;
    // A buffer opened just for reading refuses every write, which makes the failure certain
    // without touching a disk. The ignored warning is Qt's own text for this case.
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
    QVERIFY(!writeParametrFile(&buffer, device.get()));
}

void tst_ParametrFile::reader_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("wellFormed");
    // What the user is told: the check's text, or the format error; empty when the file was applied.
    QTest::addColumn<QString>("refusal");
    // Values after the load; empty when the file is refused and every value must stay.
    QTest::addColumn<QStringList>("values");

    // Refusal texts are compared in full, so a change of wording in the program has to be repeated
    // here.
    const QString format = QStringLiteral("Нарушен формат файла параметров устройства.");
    const QString otherDevice = QStringLiteral("Данный файл содержит настройки от другого устройства: ");

    // The list has six values because reader() uses the model with the tail. "SN000001" and "tail"
    // are the model's defaults: the read-only field and the one past the image keep them.
    QTest::newRow("good file") << "good.sdp" << true << QString()
            << QStringList({"gprs.example", "1234", "SN000001", "Шлюз", "fin", "tail"});
    QTest::newRow("several device elements, the last wins") << "several-devices.sdp" << true
            << QString() << QStringList({"last.apn", "4321", "SN000001", "Второй", "two", "tail"});
    // The values equal those of the good file: what was read before the incomplete element still
    // counts. A later element without ident, further down, makes the whole file malformed instead.
    QTest::newRow("later device element without id stops the scan") << "second-without-id.sdp" << true
            << QString() << QStringList({"gprs.example", "1234", "SN000001", "Шлюз", "fin", "tail"});
    QTest::newRow("records outside the image") << "outside-image.sdp" << true << QString()
            << QStringList({"gprs.example", "1234", "SN000001", "Шлюз", "last", "tail"});

    QTest::newRow("missing ident") << "missing-ident.sdp" << false << format << QStringList();
    QTest::newRow("empty revision") << "empty-revision.sdp" << false << format << QStringList();
    QTest::newRow("empty records") << "empty-records.sdp" << false << format << QStringList();
    QTest::newRow("cut off in the last end tag") << "cut-off.sdp" << false << format << QStringList();
    QTest::newRow("damaged after the records") << "damaged-after.sdp" << false << format
                                                << QStringList();
    QTest::newRow("binary garbage") << "garbage.sdp" << false << format << QStringList();
    QTest::newRow("description file") << "description.xml" << false << format << QStringList();
    QTest::newRow("later device element without ident") << "second-without-ident.sdp" << false
            << format << QStringList();

    // From here on the files are well formed, and it is the comparison with the device that
    // refuses them.
    QTest::newRow("another model") << "other-model.sdp" << true << otherDevice + "B2" << QStringList();
    QTest::newRow("id in another letter case") << "id-lower-case.sdp" << true << otherDevice + "a1"
            << QStringList();
    // The ident differs from the device's in letter case alone and is still refused, like the id
    // in the row above.
    QTest::newRow("another ident") << "other-ident.sdp" << true
            << QStringLiteral("Данный файл содержит некорректные установки устройства: "
                              "Ожидалось [03eb:2ffb;] прочитанно [03EB:2FFB;]")
            << QStringList();
    QTest::newRow("another revision") << "other-revision.sdp" << true
            << QStringLiteral("Данный файл содержит настройки для версии устройства!\n"
                              "Требуется версия: 1.0 файл версии: 2.0")
            << QStringList();
}

void tst_ParametrFile::reader()
{
    QFETCH(QString, fixture);
    QFETCH(bool, wellFormed);
    QFETCH(QString, refusal);
    QFETCH(QStringList, values);

    const std::unique_ptr<Device> device = testModel(true);
    // Taken before anything is read, as the expected state for every refused file.
    const QStringList before = valuesOf(device.get());

    QFile file(dataDir + fixture);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const ParametrFileData data = scanParametrFile(&file);
    QCOMPARE(data.isWellFormed(), wellFormed);

    // A mismatch is asked for only when the file is well formed; otherwise the general format text
    // stands in for it.
    const QString told = wellFormed ? parametrFileMismatch(data, device.get())
                                    : parametrFileFormatErrorText();
    QCOMPARE(told, refusal);
    if (told.isEmpty())
        applyParametrFile(data, device.get());
    // An empty list in the row means that nothing may have changed, so a refused file must not
    // leave even one value behind.
    QCOMPARE(valuesOf(device.get()), values.isEmpty() ? before : values);
}

void tst_ParametrFile::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("oldFile");
    QTest::addColumn<int>("sizeLimit");

    // The parent of the target is a regular file, so the target can be neither opened nor created.
    // A limit of 0 means that no size limit is set.
    QTest::newRow("folder is a file") << "blocker/model.sdp" << "blocker" << 0;
    // The buffered document fails to reach the disk; only flush() reports it.
    QTest::newRow("write fails part-way") << "model.sdp" << "model.sdp" << 64;
}

void tst_ParametrFile::failedSaveKeepsOldFile()
{
    QFETCH(QString, target);
    QFETCH(QString, oldFile);
    QFETCH(int, sizeLimit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = contents(dataDir + "good.sdp");
    // Copied before the limit is in force, which would otherwise cut the old file short too.
    QVERIFY(QFile::copy(dataDir + "good.sdp", dir.filePath(oldFile)));
    const QStringList entriesBefore = entries(dir.path());

    const std::unique_ptr<Device> device = testModel();
    bool saved = true;
    {
        // A null pointer leaves the limit alone. The block ends right after the save, so the
        // checks and the test's own output are not limited.
        QScopedPointer<FileSizeLimit> limit(sizeLimit > 0 ? new FileSizeLimit(rlim_t(sizeLimit)) : nullptr);
        saved = saveParametrFile(dir.filePath(target), device.get());
    }
    QVERIFY(!saved);
    QCOMPARE(contents(dir.filePath(oldFile)), old);
    // Finds leftovers of the failed save, such as a temporary file beside the target, which the
    // comparison of the old file's bytes would miss.
    QCOMPARE(entries(dir.path()), entriesBefore);
}

QTEST_GUILESS_MAIN(tst_ParametrFile)
#include "tst_parametrfile.moc"
