// Hostile inputs at every door: description files, parameter files and flashing tool outputs,
// each with the result the program must give, no byte written outside the image and no value
// changed where the input is refused.
#include <QtTest>

#include "files/parametrfile.h"
#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/descriptionbytes.h"
#include "tests/support/guardedimage.h"

namespace {

const QString dataDir = QStringLiteral(SD_TESTDATA "/badinputs/");

// "@zero" is one zero byte and "@10MB" ten megabytes of records; other names are fixture files.
QByteArray input(const QString &name)
{
    if (name == QLatin1String("@zero"))
        return QByteArray(1, '\0');
    if (name == QLatin1String("@10MB")) {
        const QByteArray line(":0A00100031323334353637383900E5\n");
        return line.repeated(10 * 1024 * 1024 / line.size());
    }
    QFile file(dataDir + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The records inside a parameter file of the model of model.xml.
QByteArray inParametrFile(const QByteArray &records)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<device ident=\"03eb:2ffb;\" revision=\"1.0\" id=\"A1\">\n<parametrs>"
            + records + "</parametrs>\n</device>\n";
}

QString values(const Device *device)
{
    QStringList list;
    for (const Parametr *parametr : device->parametrs())
        list << parametr->name() + QLatin1Char('=') + parametr->value();
    return list.join(QLatin1Char(';'));
}

// An image with guard bytes on both sides: true when hexToImage kept to the image.
bool staysInImage(const QString &text, QByteArray *image = nullptr)
{
    GuardedImage buffer;
    hexToImage(text, buffer.data(), ImageSize);
    if (image)
        *image = QByteArray(buffer.constData(), ImageSize);
    return buffer.guardsIntact();
}

} // namespace

class tst_BadInputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { qDeleteAll(model); }
    void descriptionFile_data();
    void descriptionFile();
    void parametrFile_data();
    void parametrFile();
    void toolOutput_data();
    void toolOutput();

private:
    QList<Device *> model;
};

void tst_BadInputs::initTestCase()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    bool read = false;
    model = readDescription(input(QStringLiteral("model.xml")), &read);
    QVERIFY(read && model.size() == 1);
}

void tst_BadInputs::descriptionFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("models");

    // Broken XML outside every model ends the reading with what was read: here nothing.
    QTest::newRow("garbage") << "garbage.bin" << true << 0;
    QTest::newRow("a zero byte") << "@zero" << true << 0;
    QTest::newRow("parametr inside parametr")
        << "../configreader/config/parametr-inside-parametr.xml" << false << 1;
    QTest::newRow("base offset near the int limit")
        << "../configreader/config/base-offset-int-limit.xml" << true << 1;
    QTest::newRow("fields past, before and longer than the image") << "fields-outside.xml" << true << 1;
}

void tst_BadInputs::descriptionFile()
{
    QFETCH(QString, file);
    QFETCH(bool, result);
    QFETCH(int, models);

    bool read = false;
    const QList<Device *> devices = readDescription(input(file), &read);
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    QCOMPARE(read, result);
    QCOMPARE(devices.size(), models);
    // Whatever a model holds, writing it and reading its fields keep to the image.
    for (Device *device : devices) {
        QByteArray image;
        QVERIFY(staysInImage(deviceToHex(device).join(QLatin1Char('\n')), &image));
        for (Parametr *parametr : device->parametrs())
            parametrFromImage(image.constData(), device->baseOffset(), parametr);
    }
}

void tst_BadInputs::parametrFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("result");

    const QString defaults = QStringLiteral("APN=internet;Serial=SN1;Tail=end;Past=past");
    QTest::newRow("garbage") << input("garbage.bin") << "format error: " + defaults;
    QTest::newRow("a zero byte") << input("@zero") << "format error: " + defaults;
    QTest::newRow("cut inside the records") << input("cut-inside.sdp") << "format error: " + defaults;
    QTest::newRow("another model's id") << QByteArray(inParametrFile(input("wrong-checksum.hex")))
                                                  .replace("id=\"A1\"", "id=\"B2\"")
                                        << "mismatch: " + defaults;
    // Read-only fields and the field past the image keep their values in every load.
    QTest::newRow("10 MB of records") << inParametrFile(input("@10MB"))
                                      << "loaded: APN=123456789;Serial=SN1;Tail=яяяяяяяя;Past=past";
    QTest::newRow("records past the image") << inParametrFile(input("past-image.hex"))
                                            << "loaded: APN=яяяяяяяяяя;Serial=SN1;Tail=XYZ;Past=past";
    QTest::newRow("a partial record") << inParametrFile(input("partial-record.hex"))
                                      << "loaded: APN=ABяяяяяяяя;Serial=SN1;Tail=яяяяяяяя;Past=past";
    QTest::newRow("wrong checksums") << inParametrFile(input("wrong-checksum.hex"))
                                     << "loaded: APN=m2m;Serial=SN1;Tail=яяяяяяяя;Past=past";
}

void tst_BadInputs::parametrFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, result);

    Device *device = model.first();
    for (Parametr *parametr : device->parametrs())
        parametr->setValue(parametr->defaultValue());
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    const ParametrFileData data = scanParametrFile(&file);
    QString outcome;
    if (!data.isWellFormed()) {
        outcome = QStringLiteral("format error: ");
    } else if (!parametrFileMismatch(data, device).isEmpty()) {
        outcome = QStringLiteral("mismatch: ");
    } else {
        QVERIFY(staysInImage(data.hex));
        applyParametrFile(data, device);
        outcome = QStringLiteral("loaded: ");
    }
    QCOMPARE(outcome + values(device), result);
}

void tst_BadInputs::toolOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("result");

    // The codec never fails: what no record covers reads as 0xFF, the letter я in CP1251.
    const QString blank = QStringLiteral("APN=яяяяяяяяяя;Serial=яяяяяяяя;Tail=яяяяяяяя;Past=яяяя");
    QTest::newRow("garbage") << input("garbage.bin") << blank;
    QTest::newRow("a zero byte") << input("@zero") << blank;
    QTest::newRow("10 MB of output") << input("@10MB")
                                     << "APN=123456789;Serial=яяяяяяяя;Tail=яяяяяяяя;Past=яяяя";
    // A field reaching past the image is read up to the image end only.
    QTest::newRow("records past the image") << input("past-image.hex")
                                            << "APN=яяяяяяяяяя;Serial=яяяяяяяя;Tail=XYZ;Past=QQQQ";
    QTest::newRow("a partial record") << input("partial-record.hex")
                                      << "APN=ABяяяяяяяя;Serial=яяяяяяяя;Tail=яяяяяяяя;Past=яяяя";
    QTest::newRow("wrong checksums") << input("wrong-checksum.hex")
                                     << "APN=m2m;Serial=SERIAL;Tail=яяяяяяяя;Past=яяяя";
}

void tst_BadInputs::toolOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, result);

    // Decoded as a read of the modem decodes the tool's output: every field, read-only included.
    Device *device = model.first();
    QByteArray image;
    QVERIFY(staysInImage(QString::fromLatin1(output), &image));
    for (Parametr *parametr : device->parametrs())
        parametr->setValue(parametrFromImage(image.constData(), device->baseOffset(), parametr));
    QCOMPARE(values(device), result);
}

QTEST_GUILESS_MAIN(tst_BadInputs)
#include "tst_badinputs.moc"
