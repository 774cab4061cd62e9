/*
 * Decodes the fields of a raw EEPROM image at the model's offsets, compares them as text, and
 * builds the image that a write would leave. Read-only parameters serve to tell one modem from
 * another, while writable ones make up the list of changes. The functions that read parameters
 * need images of at least ImageSize bytes, because parametrFromImage bounds its reads by that
 * constant, not by the array's size.
 */
#include "modemimage.h"

#include <QTextCodec>

#include "device.h"
#include "hexcodec.h"
#include "parametr.h"

namespace {

const int IdBytes = 15;

} // namespace

QString ModemImage::modelId(const QByteArray &image)
{
    const QByteArray head = image.left(IdBytes);
    const int end = head.indexOf('\0');
    // Stored in the EEPROM's own encoding, whatever the system's is.
    return eepromCodec()->toUnicode(end < 0 ? head : head.left(end));
}

QString ModemImage::difference(const Device *model, const QByteArray &image)
{
    const QString id = modelId(image);
    // Offsets belong to one model, so under another id the parameter fields would be read from
    // unrelated bytes; only the id is reported then.
    if (id != model->id())
        return QString::fromUtf8("В устройстве модель %1, на странице — %2").arg(id, model->id());
    QStringList differences;
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            continue;
        const QString inModem = parametrFromImage(image.constData(), model->baseOffset(), parametr);
        if (inModem != parametr->value()) {
            differences.append(QString::fromUtf8("%1 модема %2, на странице — %3")
                                       .arg(parametr->name(), parametr->shownValue(inModem), parametr->shownValue()));
        }
    }
    return differences.join(QLatin1Char('\n'));
}

QString ModemImage::readOnlyValues(const Device *model, const QByteArray &image)
{
    QStringList values;
    for (Parametr *parametr : model->parametrs()) {
        if (parametr->isReadOnly()) {
            const QString value = parametrFromImage(image.constData(), model->baseOffset(), parametr);
            values.append(parametr->name() + QLatin1Char('=') + parametr->shownValue(value));
        }
    }
    return values.join(QStringLiteral("; "));
}

QStringList ModemImage::changes(const Device *model, const QByteArray &before, const QByteArray &after)
{
    QStringList lines;
    for (Parametr *parametr : model->parametrs()) {
        if (parametr->isReadOnly())
            continue;
        const QString from = parametrFromImage(before.constData(), model->baseOffset(), parametr);
        const QString to = parametrFromImage(after.constData(), model->baseOffset(), parametr);
        // Raw values are compared before masking, so a changed secret still gives a line, "*** →
        // ***". Bytes after a field's first zero do not count.
        if (from != to)
            lines.append(QString::fromUtf8("%1: %2 → %3")
                                 .arg(parametr->name(), parametr->shownValue(from), parametr->shownValue(to)));
    }
    return lines;
}

QByteArray ModemImage::written(Device *model, const QByteArray &before)
{
    QByteArray image = before.left(ImageSize);
    // hexToImage stores at any address below ImageSize, so a shorter image must grow first: 2000
    // bytes gain 48 of 0xFF.
    image.append(QByteArray(ImageSize - image.size(), char(0xFF)));
    // The negative length stops hexToImage from filling the image with 0xFF, so bytes that no
    // record covers stay as in before; deviceToHex makes no record for read-only parameters. A
    // writable field is replaced whole: "12" in 5 bytes becomes 31 32 00 00 00.
    hexToImage(deviceToHex(model).join(QLatin1Char('\n')), image.data(), -ImageSize);
    return image;
}
