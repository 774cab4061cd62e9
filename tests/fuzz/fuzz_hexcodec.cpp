// HEX text into a guarded image, then every field read, written back and read again.
#include <QScopedPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"
#include "model/hexcodec.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// Takes 4 bytes as an int (any value, the extremes included); 0 when the input ran out.
int takeInt(const uint8_t *&data, size_t &size)
{
    if (size < 4)
        return 0;
    int32_t value;
    memcpy(&value, data, 4);
    data += 4;
    size -= 4;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] { qInstallMessageHandler(quietMessages); return true; }();
    Q_UNUSED(init)

    // Head: the model's base offset and three fields; the rest is the HEX text.
    const uint8_t *head = data;
    size_t headSize = size < 28 ? size : 28;
    const int baseOffset = takeInt(head, headSize);
    Device device(nullptr, QStringLiteral("FUZZ"), QStringLiteral("Fuzz"), baseOffset, 0, 0, QString());
    for (int i = 0; i < 3; ++i) {
        const int offset = takeInt(head, headSize);
        const int len = takeInt(head, headSize) % 300;
        device.addParametr(QString::number(i), offset, len, QString(), QString(), QString(), -1, i == 2);
    }
    const size_t textAt = size < 28 ? size : 28;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data) + textAt,
                                             int(size - textAt));

    GuardedImage image;
    hexToImage(text, image.data(), ImageSize);
    FUZZ_CHECK(image.guardsIntact());
    // Laying the same text over an image it filled changes nothing.
    const QByteArray first(image.constData(), ImageSize);
    hexToImage(text, image.data(), -ImageSize);
    FUZZ_CHECK(image.guardsIntact());
    FUZZ_CHECK(QByteArray(image.constData(), ImageSize) == first);

    for (Parametr *parametr : device.parametrs()) {
        const QString value = parametrFromImage(image.constData(), baseOffset, parametr);
        FUZZ_CHECK(value.size() <= qMax(0, parametr->len()));
        parametr->setValue(value);
        const QString record = parametrToHex(parametr, baseOffset);
        if (record.isEmpty())
            continue;
        // A record always addresses its own field, inside the image.
        FUZZ_CHECK(record.startsWith(QLatin1Char(':')) && record.size() >= 11);
        GuardedImage again;
        memcpy(again.data(), image.constData(), ImageSize);
        hexToImage(record, again.data(), -ImageSize);
        FUZZ_CHECK(again.guardsIntact());
        const QString back = parametrFromImage(again.constData(), baseOffset, parametr);
        // A field reaching past the image is clipped to the bytes inside it.
        const qint64 start = qint64(baseOffset) + parametr->offset();
        const qint64 end = qMin<qint64>(start + (parametr->len() & 0xFF), ImageSize);
        if (survivesField(value, int(end - start)))
            FUZZ_CHECK(back == value);
        // Bytes outside the field are left as they were.
        FUZZ_CHECK(memcmp(again.constData(), image.constData(), size_t(start)) == 0);
        FUZZ_CHECK(memcmp(again.constData() + end, image.constData() + end, size_t(ImageSize - end)) == 0);
    }

    // The text the model writes reads back into a guarded image too.
    GuardedImage written;
    hexToImage(deviceToHex(&device).join(QLatin1Char('\n')), written.data(), ImageSize);
    FUZZ_CHECK(written.guardsIntact());
    return 0;
}
