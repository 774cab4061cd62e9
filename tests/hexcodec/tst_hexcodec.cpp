/*
 * Pins down the codec between Intel HEX text and the EEPROM image, byte by byte. Each table row
 * supplies an input and the exact record or image it must give, and the later tests feed one
 * direction's output into the other. Buffers start with known contents, 0x00 or 0xFF, so a byte
 * that was filled, kept or overwritten by mistake shows up in the comparison. Many buffers also
 * carry a second block of guard bytes, which exposes an access past the image end without a crash.
 */
#include <QtTest>

#include <initializer_list>
#include <limits>
#include <utility>

#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "tests/support/testmodel.h"

namespace {

// Bytes beyond the image in every test buffer; the codec must never touch or read them.
const char Guard = 'Z';

using Patches = std::initializer_list<std::pair<int, const char *>>;

// A 2048-byte image: the first ffBytes are 0xFF, the rest 0x00, then the hex patches laid over it.
QByteArray image(int ffBytes, Patches patches = {})
{
    // The cap keeps the result at exactly ImageSize bytes, since the append below supplies only
    // what is left. So image(16) is 16 bytes of 0xFF and then zeros, and image(0) is all zeros.
    QByteArray bytes = QByteArray(qMin(ffBytes, ImageSize), '\xFF');
    bytes.append(QByteArray(ImageSize - bytes.size(), '\0'));
    // A patch replaces as many bytes as it has digit pairs, so the size does not change: the 12
    // digits of "41504E000000" cover 6 bytes.
    for (const auto &patch : patches)
        bytes.replace(patch.first, int(strlen(patch.second)) / 2, QByteArray::fromHex(patch.second));
    return bytes;
}

// The image followed by a guard area as large again.
QByteArray guarded(const QByteArray &imageBytes)
{
    return imageBytes + QByteArray(ImageSize, Guard);
}

// A record's bytes, its checksum included, must add up to 0 modulo 256. For
// :0600140041504E00000007 the bytes before the last add up to 0xF9, and 0xF9 + 0x07 wraps to 0.
// Lower-case digits fail too, and bad receives the first line that breaks either rule.
bool checksumsHold(const QString &text, QString *bad)
{
    // Empty parts are skipped because the end record brings its own line feed, which leaves an
    // empty piece after it.
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        quint8 sum = 0;
        for (char b : QByteArray::fromHex(line.mid(1).toLatin1()))
            sum += quint8(b);
        if (sum != 0 || line != line.toUpper()) {
            *bad = line;
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot with the same name
// plus _data. Several slots share their name with the codec function they check, so calls to the
// codec need the leading ::, or they would find the member instead.
class tst_HexCodec : public QObject
{
    Q_OBJECT

private slots:
    void hexToImage_data();
    void hexToImage();
    void parametrToHex_data();
    void parametrToHex();
    void imageToHex_data();
    void imageToHex();
    void parametrFromImage_data();
    void parametrFromImage();
    void deviceToHex();
    void imageRoundTrip_data();
    void imageRoundTrip();
    void cp1251BytesRoundTrip_data();
    void cp1251BytesRoundTrip();
    void valueRoundTrip_data();
    void valueRoundTrip();
};

void tst_HexCodec::hexToImage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray apn = image(ImageSize, {{0x14, "41504E000000"}});
    const QByteArray first = image(ImageSize, {{0x00, "AABB"}});
    const QByteArray both = image(ImageSize, {{0x00, "AABB"}, {0x10, "CCDD"}});

    QTest::newRow("worked example") << ":0600140041504E00000007" << ImageSize << apn;
    QTest::newRow("lower-case digits") << ":0600140041504e00000007" << ImageSize << apn;
    // The checksum and the record type are not checked on reading: this row and the next one, with
    // type 01 but a count of 6, still store their six bytes.
    QTest::newRow("wrong checksum") << ":0600140041504E00000000" << ImageSize << apn;
    QTest::newRow("type 01 read as data") << ":0600140141504E00000006" << ImageSize << apn;
    QTest::newRow("LF lines") << ":02000000AABB99\n:02001000CCDD45\n:00000001FF\n" << ImageSize << both;
    QTest::newRow("CRLF lines") << ":02000000AABB99\r\n:02001000CCDD45\r\n" << ImageSize << both;
    // Only a bare end record stops the reading. With a carriage return left on it the reader goes
    // on, so CCDD still lands at 0x10; with plain LF, in the next row, it does not.
    QTest::newRow("CRLF end record does not end")
        << ":02000000AABB99\r\n:00000001FF\r\n:02001000CCDD45\r\n" << ImageSize << both;
    QTest::newRow("end record ends reading")
        << ":02000000AABB99\n:00000001FF\n:02001000CCDD45\n" << ImageSize << first;
    QTest::newRow("lower-case end record ends reading")
        << ":02000000AABB99\n:00000001ff\n:02001000CCDD45\n" << ImageSize << first;
    // Sixteen bytes from 0x7F8 would run to 0x807, so only the first eight, 10 to 17, are kept.
    QTest::newRow("record crossing image end keeps in-image bytes")
        << ":1007F800101112131415161718191A1B1C1D1E1F79" << ImageSize
        << image(ImageSize, {{0x7F8, "1011121314151617"}});
    // An address near the 16-bit limit must be dropped, not wrapped round to the start of the
    // image.
    QTest::newRow("record at FFF0") << ":10FFF000101112131415161718191A1B1C1D1E1F89" << ImageSize
                                    << image(ImageSize);
    // The count says six bytes but the line holds one; the byte present is stored and the rest
    // stay 0xFF.
    QTest::newRow("short line") << ":0600140041" << ImageSize << image(ImageSize, {{0x14, "41"}});
    QTest::newRow("signed count") << ":-1001400AA" << ImageSize << image(ImageSize);
    // The four address characters "-002" read as -2, so AA and BB fall before the image and only
    // CC reaches byte 0.
    QTest::newRow("signed address keeps in-image bytes")
        << ":03-00200AABBCC" << ImageSize << image(ImageSize, {{0x00, "CC"}});
    QTest::newRow("garbage") << "hello\n\n:\nGARBAGE LINE\n:ZZZZZZZZZZ" << ImageSize << image(ImageSize);
    QTest::newRow("empty text") << "" << ImageSize << image(ImageSize);
    // A positive length first fills that many bytes with 0xFF, up to the image size; zero or a
    // negative length fills nothing, so bytes that no record covers survive.
    QTest::newRow("positive length fills only that much") << "" << 16 << image(16);
    QTest::newRow("length beyond image fills the image only") << "" << 2 * ImageSize << image(ImageSize);
    QTest::newRow("zero length keeps image") << "" << 0 << image(0);
    QTest::newRow("-2048 keeps bytes no record covers")
        << ":0600140041504E00000007" << -ImageSize << image(0, {{0x14, "41504E000000"}});
}

void tst_HexCodec::hexToImage()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);

    // The buffer starts as zeros so that the 0xFF fill can be told from bytes left alone.
    QByteArray buffer = guarded(image(0));
    ::hexToImage(text, buffer.data(), length);
    QCOMPARE(buffer.left(ImageSize).toHex(), expected.toHex());
    QCOMPARE(buffer.mid(ImageSize), QByteArray(ImageSize, Guard));
}

void tst_HexCodec::parametrToHex_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("expected");

    QTest::newRow("worked example APN") << "APN" << 0x10 << 4 << 6 << ":0600140041504E00000007";
    QTest::newRow("worked example ABC")
        << "ABC" << 0 << 0 << 16 << ":10000000414243000000000000000000000000002A";
    // The last byte of a field is kept for the closing zero, so a field of length 1 has no room
    // for the value, and length 4 keeps three characters.
    QTest::newRow("length 1 is a single zero") << "X" << 0x30 << 0 << 1 << ":0100300000CF";
    QTest::newRow("cut to L-1 bytes") << "ABCDEFGH" << 0x30 << 0 << 4 << ":040030004142430006";
    QTest::newRow("zero length") << "X" << 0x30 << 0 << 0 << ":00003000D0";
    // The count is one byte, so 256 becomes 0 and 257 becomes 1. A negative length is not masked
    // in the same way: -5 would give 251, yet the record must be empty.
    QTest::newRow("length 256 counts as 0") << "X" << 0x30 << 0 << 256 << ":00003000D0";
    QTest::newRow("length 257 counts as 1") << "X" << 0x30 << 0 << 257 << ":0100300000CF";
    QTest::newRow("negative length") << "X" << 0x30 << 0 << -5 << ":00003000D0";
    QTest::newRow("Cyrillic as CP1251") << QString::fromUtf8("Я") << 0x30 << 0 << 4
                                        << ":04003000DF000000ED";
    // A character without a CP1251 byte is written as a question mark, 3F, while the euro sign has
    // the byte 88.
    QTest::newRow("outside CP1251") << QString::fromUtf8("☃€") << 0x30 << 0 << 4
                                    << ":040030003F88000005";
    // The field starts at 0x7FC, so four of its eight bytes are inside. The closing zero moves
    // with the clipping: the record holds ABC and a zero, not ABCD.
    QTest::newRow("clipped at image end") << "ABCDEFG" << 0x10 << ImageSize - 4 - 0x10 << 8
                                          << ":0407FC004142430033";
    QTest::newRow("starts at image end: no record") << "A" << 0x10 << ImageSize - 0x10 << 8 << "";
    QTest::newRow("starts before image: no record") << "A" << 0 << -4 << 8 << "";
    // Base plus offset is past the int range here, so a sum taken in int would overflow before it
    // could be compared with the image size.
    QTest::newRow("base near the int limit: no record")
        << "A" << std::numeric_limits<int>::max() - 2 << 0x10 << 8 << "";
}

void tst_HexCodec::parametrToHex()
{
    QFETCH(QString, value);
    QFETCH(int, base);
    QFETCH(int, offset);
    QFETCH(int, len);
    QFETCH(QString, expected);

    Parametr parametr("p", offset, len, value, QString(), QString(), -1, false);
    QCOMPARE(::parametrToHex(&parametr, base), expected);
}

void tst_HexCodec::imageToHex_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");

    QTest::newRow("32 bytes of FF") << 0x20 << 32
        << ":20002000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE0";
    QTest::newRow("zero length") << 0 << 0 << ":0000000000";
    QTest::newRow("length 256 counts as 0") << 0 << 256 << ":0000000000";
    QTest::newRow("crossing image end is clipped") << 0x7F8 << 32 << ":0807F8000001020304050607DD";
    QTest::newRow("at image end: no record") << ImageSize << 16 << "";
}

void tst_HexCodec::imageToHex()
{
    QFETCH(int, address);
    QFETCH(int, length);
    QFETCH(QString, expected);

    const QByteArray buffer = guarded(image(ImageSize, {{0x7F8, "0001020304050607"}}));
    QCOMPARE(::imageToHex(address, length, buffer.constData()), expected);
}

void tst_HexCodec::parametrFromImage_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("expected");

    // The size is given because the literal contains a zero, where the constructor would otherwise
    // stop.
    QTest::newRow("up to the first zero") << QByteArray("AB\0CD", 5) << 0x20 << 5 << "AB";
    QTest::newRow("no zero yields all bytes") << QByteArray("ABC") << 0x20 << 3 << "ABC";
    QTest::newRow("CP1251 letters") << QByteArray("\xDF\xC0\xE0\0", 4) << 0x20 << 4
                                    << QString::fromUtf8("ЯАа");
    // Twelve of the sixteen bytes lie past the image, in the guard area; reading them would add Z
    // characters to the result.
    QTest::newRow("clipped at image end") << QByteArray("ABCD") << ImageSize - 4 << 16 << "ABCD";
    QTest::newRow("starts at image end") << QByteArray() << ImageSize << 4 << "";
    QTest::newRow("starts before image") << QByteArray() << -2 << 8 << "";
    QTest::newRow("negative length") << QByteArray("ABC") << 0x20 << -3 << "";
}

void tst_HexCodec::parametrFromImage()
{
    QFETCH(QByteArray, field);
    QFETCH(int, address);
    QFETCH(int, len);
    QFETCH(QString, expected);

    QByteArray buffer = guarded(image(ImageSize));
    // Rows whose field lies outside the image pass no bytes, so replace is not called with such an
    // address.
    if (!field.isEmpty())
        buffer.replace(address, field.size(), field);
    const int base = 0x10;
    Parametr parametr("p", address - base, len, "old", QString(), QString(), -1, false);
    QCOMPARE(::parametrFromImage(buffer.constData(), base, &parametr), expected);
    // Reading only returns the text; storing it in the parameter is left to the caller.
    QCOMPARE(parametr.value(), QStringLiteral("old"));
}

void tst_HexCodec::deviceToHex()
{
    // With base 16, Tail starts at 0x7F8 and is clipped to eight bytes, while Beyond starts
    // exactly at the image end and gives no record.
    const std::unique_ptr<Device> device = makeModel("ABC", "Model", 16, 0x2FE4, QString(), {
        {"APN", 4, 6, "APN"},
        {"Серийный", 10, 6, "123", true},
        {"Имя", 0x20, 2, "Я"},
        {"Tail", ImageSize - 8 - 16, 16, "XY"},
        {"Beyond", ImageSize - 16, 16, "Z"},
    });

    // Qt Test fails the test if an expected message does not arrive, so these lines also check the
    // log. Beyond is logged even though it yields no record.
    QTest::ignoreMessage(QtDebugMsg, "APN :  APN");
    QTest::ignoreMessage(QtDebugMsg, "[ Серийный ]: ( 123 ) имеет тип (Только чтение) - "
                                     "Выгрузка игнорируется...");
    QTest::ignoreMessage(QtDebugMsg, "Имя :  Я");
    QTest::ignoreMessage(QtDebugMsg, "Tail :  XY");
    QTest::ignoreMessage(QtDebugMsg, "Beyond :  Z");

    const QStringList expected{
        ":10000000414243000000000000000000000000002A",
        ":0600140041504E00000007",
        ":02003000DF00EF",
        ":0807F800585900000000000048",
        ":00000001FF\n",
    };
    QCOMPARE(::deviceToHex(device.get()), expected);
}

void tst_HexCodec::imageRoundTrip_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("pages of 16") << 16;
    QTest::newRow("pages of 32") << 32;
    QTest::newRow("pages of 128") << 128;
    // 255 is the largest count one byte can hold. Eight such pages reach 2040, so the ninth record
    // is clipped to the last 8 bytes.
    QTest::newRow("pages of 255") << 255;
}

void tst_HexCodec::imageRoundTrip()
{
    QFETCH(int, page);

    // 37 is odd, so every byte value occurs eight times.
    QByteArray source(ImageSize, '\0');
    for (int i = 0; i < ImageSize; ++i)
        source[i] = char((i * 37) & 0xFF);

    QStringList lines;
    for (int address = 0; address < ImageSize; address += page)
        lines << ::imageToHex(address, page, source.constData());
    lines << ":00000001FF\n";
    const QString text = lines.join('\n');

    QString bad;
    QVERIFY2(checksumsHold(text, &bad), qPrintable(bad));
    QByteArray buffer = guarded(image(0));
    ::hexToImage(text, buffer.data(), ImageSize);
    // Comparing the whole buffer checks the image and the guard area at once.
    QCOMPARE(buffer, guarded(source));
}

void tst_HexCodec::cp1251BytesRoundTrip_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // Byte 0 is left out because it ends a value. The other 255 are split in two, since together
    // with the closing zero they would make a field of 256, which counts as 0.
    QTest::newRow("bytes 01-7F") << 0x01 << 0x7F;
    QTest::newRow("bytes 80-FF, 98 included") << 0x80 << 0xFF;
}

void tst_HexCodec::cp1251BytesRoundTrip()
{
    QFETCH(int, first);
    QFETCH(int, last);

    QByteArray field;
    for (int b = first; b <= last; ++b)
        field.append(char(b));
    field.append('\0');

    const int base = 0x10;
    const int offset = 0x100;
    QByteArray read = image(ImageSize);
    read.replace(base + offset, field.size(), field);

    Parametr parametr("p", offset, field.size(), QString(), QString(), QString(), -1, false);
    parametr.setValue(::parametrFromImage(read.constData(), base, &parametr));
    // Each byte must give exactly one character, even 98, which CP1251 leaves unassigned; a lost
    // one would shorten the value.
    QCOMPARE(parametr.value().size(), field.size() - 1);

    QByteArray written = image(ImageSize);
    ::hexToImage(::parametrToHex(&parametr, base), written.data(), ImageSize);
    // Both images are 0xFF around the field, so this also shows that nothing beside it was
    // written.
    QCOMPARE(written.toHex(), read.toHex());
}

void tst_HexCodec::valueRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("ASCII") << "internet.mts.ru";
    QTest::newRow("Cyrillic") << QString::fromUtf8("Привет, Я ёЁ №");
    QTest::newRow("empty") << "";
}

void tst_HexCodec::valueRoundTrip()
{
    QFETCH(QString, value);

    // Each value is shorter than 32 bytes, so none is cut to make room for the closing zero.
    Parametr parametr("p", 0x40, 32, value, QString(), QString(), -1, false);
    QByteArray buffer = image(ImageSize);
    ::hexToImage(::parametrToHex(&parametr, 0x10), buffer.data(), ImageSize);
    QCOMPARE(::parametrFromImage(buffer.constData(), 0x10, &parametr), value);
}

QTEST_GUILESS_MAIN(tst_HexCodec)
#include "tst_hexcodec.moc"
