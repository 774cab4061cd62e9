/*
 * Converts between a device model and an XML parameter file: a device element with ident, revision
 * and id, holding a parametrs element of Intel HEX text. Saving runs from model to hex records to
 * XML to QSaveFile. Loading is split into steps for the caller to take in order: scan,
 * isWellFormed, mismatch check, apply. The scan fills a plain struct, so no model changes before
 * apply, and apply repeats none of the earlier checks.
 */
#include "parametrfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIODevice>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"

namespace {

QString tr(const char *text)
{
    // Translations are looked up under the context "SetupDevice"; with another context here,
    // entries filed under that one would no longer be found.
    return QCoreApplication::translate("SetupDevice", text);
}

// Reads one device element's content, keeping the text of every parametrs element in it.
void scanDeviceContent(QXmlStreamReader &xml, ParametrFileData &data)
{
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        // Stopping at the closing tag hands the reader back to the outer loop, which goes on to a
        // following device element.
        if (xml.isEndElement() && xml.name() == QLatin1String("device"))
            return;
        if (xml.isStartElement() && xml.name() == QLatin1String("parametrs"))
            data.hex = xml.readElementText(QXmlStreamReader::SkipChildElements);
    }
}

} // namespace

bool ParametrFileData::isWellFormed() const
{
    return intact && !id.isEmpty() && !ident.isEmpty() && !revision.isEmpty() && !hex.isEmpty();
}

bool writeParametrFile(QIODevice *file, Device *device)
{
    return writeParametrRecords(file, device, deviceToHex(device).join(QLatin1Char('\n')));
}

bool writeParametrRecords(QIODevice *file, const Device *device, const QString &records)
{
    QXmlStreamWriter xml(file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("device"));
    xml.writeAttribute(QStringLiteral("ident"), device->ident(false));
    xml.writeAttribute(QStringLiteral("revision"), device->revision());
    xml.writeAttribute(QStringLiteral("id"), device->id());
    xml.writeTextElement(QStringLiteral("parametrs"), records);
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer never resets its error state, so this one check covers every write above.
    return !xml.hasError();
}

bool saveParametrFile(const QString &path, Device *device, QString *error)
{
    QSaveFile file(path);
    // Copies the file's current error text out and returns false, so a caller can return its
    // result directly.
    const auto failed = [&file, error] {
        if (error)
            *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return failed();
    qDebug() << "Сохраняю параметры в файл: " << path;
    // commit() may report success after buffered data failed to reach the disk; flush() does not.
    if (!writeParametrFile(&file, device) || !file.flush()) {
        // The text is taken first, while it still tells of the failed write; after cancelWriting
        // the file already at path stays as it was.
        failed();
        file.cancelWriting();
        return false;
    }
    return file.commit() || failed();
}

ParametrFileData scanParametrFile(QIODevice *file)
{
    ParametrFileData data;
    QXmlStreamReader xml(file);
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        // Other elements are passed over rather than refused, so a device element is found under
        // another root too.
        if (!xml.isStartElement() || xml.name() != QLatin1String("device"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // Without an id nothing of this element is taken: the scan stops on what was read before.
        if (!attributes.hasAttribute(QLatin1String("id")))
            return data;
        data.id = attributes.value(QLatin1String("id")).toString();
        // Stopping after id or ident would mix this element with the one before: refuse.
        if (!attributes.hasAttribute(QLatin1String("ident"))) {
            data.intact = false;
            return data;
        }
        data.ident = attributes.value(QLatin1String("ident")).toString();
        if (!attributes.hasAttribute(QLatin1String("revision"))) {
            data.intact = false;
            return data;
        }
        data.revision = attributes.value(QLatin1String("revision")).toString();
        scanDeviceContent(xml, data);
    }
    // Whatever was read before a break may hold records that were never saved.
    if (xml.hasError())
        data.intact = false;
    return data;
}

QString parametrFileMismatch(const ParametrFileData &data, const Device *device)
{
    // The id is compared first, then ident, then revision, and the first difference gives the
    // text, so a file of another device is not reported as a mere version mismatch.
    if (!device->hasId(data.id))
        return tr("Данный файл содержит настройки от другого устройства: ") + data.id;
    // ident(false) is the form the writer stores; comparing with the other form could refuse the
    // program's own files.
    if (data.ident != device->ident(false))
        return tr("Данный файл содержит некорректные установки устройства: Ожидалось [")
                + device->ident(false) + QStringLiteral("] прочитанно [") + data.ident
                + QStringLiteral("]");
    if (data.revision != device->revision())
        return tr("Данный файл содержит настройки для версии устройства!\nТребуется версия: ")
                + device->revision() + QStringLiteral(" файл версии: ") + data.revision;
    return QString();
}

void applyParametrFile(const ParametrFileData &data, Device *device)
{
    char image[ImageSize];
    hexToImage(data.hex, image, ImageSize);
    const qint64 base = device->baseOffset();
    const QList<Parametr *> parametrs = device->parametrs();
    for (Parametr *parametr : parametrs) {
        // A read-only parameter keeps what the model held, whatever the file has in its place.
        if (parametr->isReadOnly())
            continue;
        // With base 256, offset 16 and length 4 the field takes image bytes 272 to 275. The sum
        // start + length is then 276, the first byte after the field, so a sum equal to ImageSize
        // still fits.
        const qint64 start = base + parametr->offset();
        // The signs are tested one by one because a sum can hide them: base -8 with offset 16
        // gives start 8, which looks valid. The test must come before parametrFromImage, which is
        // given no image size.
        if (base < 0 || parametr->offset() < 0 || parametr->len() < 0
                || start + parametr->len() > ImageSize) {
            qDebug() << "[" << parametr->name().toUtf8().constData() << "]: ("
                     << parametr->shownValue().toUtf8().constData()
                     << ") выходит за пределы образа EEPROM - Загрузка игнорируется...";
            continue;
        }
        parametr->setValue(parametrFromImage(image, device->baseOffset(), parametr));
        qDebug() << parametr->name().toUtf8().constData() << ": "
                 << parametr->shownValue().toUtf8().constData();
    }
}

QString parametrFileOpenErrorText()
{
    return tr("При обработке файла параметров устройства, возникла непредвиденная ошибочная ситуация.");
}

QString parametrFileWriteErrorText()
{
    return tr("При записи файла параметров устройства, возникла непредвиденная ошибочная ситуация.");
}

QString parametrFileFormatErrorText()
{
    return tr("Нарушен формат файла параметров устройства.");
}

QString parametrFileNoModelErrorText(const QString &id)
{
    // The first sentence is the same literal as in parametrFileMismatch, so one translation serves
    // both; the two lines after it are not translated.
    return tr("Данный файл содержит настройки от другого устройства: ") + id
            + QStringLiteral("\nВозможно это старая версия шаблона не поддерживается.")
            + QStringLiteral("\nПопытайтесь создать новый шаблон!");
}

QString parametrFileSavedText(const QString &path)
{
    // The path is put in after translation, so a translated text must keep its %1.
    return tr("Конфигурация устройства успешно сохронена в файл:\n%1").arg(path);
}

QString parametrFileLoadedText()
{
    return tr("Данные из файла настройки прочитанны успешно!");
}
