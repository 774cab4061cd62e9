/*
 * Turns a backup file into an EEPROM image and tells whether a modem's image comes from the same
 * modem as that backup. The model and image that the first function yields are what the second
 * compares against. Both explain a refusal in words, and an empty text means there is nothing to
 * object to.
 */
#include "backupimage.h"

#include <QFile>
#include <QStringList>

#include "valueprinter.h"
#include "files/eeprombackup.h"
#include "files/modelcatalog.h"
#include "files/parametrfile.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "model/parametr.h"

// The error text must be empty on entry, because the final return tests it. The model is left
// untouched when the file does not open, and may be null or set when the file is refused later.
QByteArray openBackup(ModelCatalog &catalog, const QString &path, Device **model, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(path, parametrFileOpenErrorText());
        return QByteArray();
    }
    const ParametrFileData data = scanParametrFile(&file);
    file.close();
    *model = catalog.byId(data.id);
    // The order matters: the model is looked at only in a well-formed file, and the mismatch check
    // gets a model that is not null.
    const QString refusal = !data.isWellFormed() ? parametrFileFormatErrorText()
            : !*model                             ? parametrFileNoModelErrorText(data.id)
                                                  : parametrFileMismatch(data, *model);
    if (!refusal.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, refusal);
        return QByteArray();
    }
    // Caps the model's size at ImageSize; a size of zero or less is refused below.
    const int size = qMin((*model)->eepromMemorySize(), ImageSize);
    const QByteArray image = eepromBackupImage(data.hex, size);
    if (size <= 0 || image.isEmpty())
        *error = QStringLiteral("%1: not an EEPROM backup: its records do not hold every byte of the %2-byte EEPROM "
                                "of model %3 (a parameter file of values is written with write)")
                         .arg(path).arg(size).arg((*model)->id());
    return error->isEmpty() ? image : QByteArray();
}

QString notBackupsModem(const Device *model, const QByteArray &backup, const QByteArray &image,
                        const ValuePrinter &print)
{
    const QString id = ModemImage::modelId(image);
    // Another id ends the comparison, since the values below are read by this model's layout.
    if (id != model->id())
        return QStringLiteral("id %1, the backup's %2").arg(ValuePrinter::quoted(id), ValuePrinter::quoted(model->id()));
    QStringList differences;
    for (Parametr *parametr : model->parametrs()) {
        // Writable values may differ in one and the same modem once its settings change, so they
        // prove nothing here.
        if (!parametr->isReadOnly())
            continue;
        const QString inModem = parametrFromImage(image.constData(), model->baseOffset(), parametr);
        const QString inBackup = parametrFromImage(backup.constData(), model->baseOffset(), parametr);
        if (inModem != inBackup)
            differences.append(QStringLiteral("%1 %2, the backup's %3")
                                       .arg(parametr->name(), print.textValue(parametr, inModem),
                                            print.textValue(parametr, inBackup)));
    }
    return differences.join(QStringLiteral("; "));
}
