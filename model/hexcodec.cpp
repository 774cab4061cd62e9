#include "hexcodec.h"

#include <cstring>

#include <QByteArray>
#include <QDebug>
#include <QTextCodec>

#include "device.h"
#include "parametr.h"

namespace {

const char EndRecord[] = ":00000001FF";

// A record carries at most 255 bytes; a negative length means an empty field.
int recordLength(int length)
{
    return length > 0 ? (length & 0xFF) : 0;
}

// Bytes of a field of `length` at `address` that lie inside the image; -1 when it starts outside.
// The address is wide so that a base offset near the int limit plus an offset cannot overflow.
int fieldLengthInImage(qint64 address, int length)
{
    if (address < 0 || address >= ImageSize)
        return -1;
    return int(qMin<qint64>(length, ImageSize - address));
}

QString record(int address, const QByteArray &data)
{
    QByteArray bytes;
    bytes.reserve(data.size() + 5);
    bytes.append(char(data.size() & 0xFF));
    bytes.append(char((address >> 8) & 0xFF));
    bytes.append(char(address & 0xFF));
    bytes.append(char(0));
    bytes.append(data);
    unsigned sum = 0;
    for (char b : qAsConst(bytes))
        sum += quint8(b);
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return QLatin1Char(':') + QString::fromLatin1(bytes.toHex().toUpper());
}

// The value cut to length - 1 bytes of CP1251 and zero padded to length bytes.
QByteArray textField(const QString &value, int length)
{
    if (length <= 0)
        return QByteArray();
    QByteArray data = eepromCodec()->fromUnicode(value).left(length - 1);
    data.append(QByteArray(length - data.size(), '\0'));
    return data;
}

// Record of a text field, clipped to the image; empty when the field starts outside it.
QString textFieldRecord(const QString &value, qint64 address, int length)
{
    const int inImage = fieldLengthInImage(address, recordLength(length));
    if (inImage < 0)
        return QString();
    return record(int(address), textField(value, inImage));
}

} // namespace

QTextCodec *eepromCodec()
{
    // Looked up once: parameters check their values against it on every edit.
    static QTextCodec *const codec = QTextCodec::codecForName("CP1251");
    return codec;
}

void hexToImage(const QString &text, char *image, int length)
{
    if (length > 0)
        memset(image, 0xFF, size_t(qMin(length, ImageSize)));

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.compare(QLatin1String(EndRecord), Qt::CaseInsensitive) == 0)
            break;
        // A signed or malformed count or address reads as nothing to store.
        const int count = qMax(0, line.mid(1, 2).toInt(nullptr, 16));
        const int address = line.mid(3, 4).toInt(nullptr, 16);
        const QByteArray bytes = QByteArray::fromHex(line.mid(9, 2 * count).toLatin1());
        for (int i = 0; i < bytes.size(); ++i) {
            const int at = address + i;
            if (at >= 0 && at < ImageSize)
                image[at] = bytes.at(i);
        }
    }
}

QStringList deviceToHex(Device *device)
{
    QStringList lines;
    const QString idRecord = textFieldRecord(device->id(), 0, device->baseOffset());
    if (!idRecord.isEmpty())
        lines.append(idRecord);

    const QList<Parametr *> parametrs = device->parametrs();
    for (Parametr *parametr : parametrs) {
        const QByteArray name = parametr->name().toUtf8();
        // A secret is logged as "***": the log is no place for a PIN or a password.
        const QByteArray value = parametr->shownValue().toUtf8();
        if (parametr->isReadOnly()) {
            qDebug() << "[" << name.constData() << "]: (" << value.constData()
                     << ") имеет тип (Только чтение) - Выгрузка игнорируется...";
            continue;
        }
        qDebug() << name.constData() << ": " << value.constData();
        const QString line = parametrToHex(parametr, device->baseOffset());
        if (!line.isEmpty())
            lines.append(line);
    }
    lines.append(QLatin1String(EndRecord) + QLatin1Char('\n'));
    return lines;
}

QString parametrToHex(Parametr *parametr, int base)
{
    return textFieldRecord(parametr->value(), qint64(base) + parametr->offset(), parametr->len());
}

QString imageToHex(int address, int length, const char *image)
{
    const int inImage = fieldLengthInImage(address, recordLength(length));
    if (inImage < 0)
        return QString();
    return record(address, QByteArray(image + address, inImage));
}

QString parametrFromImage(const char *image, int base, Parametr *parametr)
{
    const qint64 address = qint64(base) + parametr->offset();
    const int inImage = fieldLengthInImage(address, qMax(0, parametr->len()));
    if (inImage <= 0)
        return QString();
    const QByteArray field(image + address, inImage);
    const int end = field.indexOf('\0');
    return eepromCodec()->toUnicode(end < 0 ? field : field.left(end));
}
