/*
 * Loads device models from a description file into one list, freed with the catalog, and finds
 * them by id or full ident. Loading a parameter file goes through the parametrfile functions in a
 * fixed order: scan, check the form, find the model, compare ident and revision, reset to
 * defaults, apply. The lookups return the catalog's own objects, not copies, so a second parameter
 * file for the same model overwrites the values of the first.
 */
#include "modelcatalog.h"

#include <QBuffer>
#include <QFile>

#include "parametrfile.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

QString missingText(const QString &path)
{
    return QStringLiteral("%1: no such description file").arg(path);
}

QString cannotReadText(const QString &path)
{
    return QStringLiteral("%1: the program cannot read this description file (run check on it)").arg(path);
}

} // namespace

ModelCatalog::~ModelCatalog()
{
    qDeleteAll(m_devices);
}

bool ModelCatalog::read(const QString &path, QString *error)
{
    if (!QFile::exists(path)) {
        *error = missingText(path);
        return false;
    }
    QString title;
    QString helpUrl;
    ConfigReader reader;
    if (!reader.read(path, m_devices, title, helpUrl)) {
        *error = cannotReadText(path);
        return false;
    }
    return true;
}

bool ModelCatalog::readQuietly(const QString &path, QByteArray *description, QString *error)
{
    // A filled array is taken as the file's content: after the first call a caller can pass the
    // same array again and spare the disk, and path then serves for the error texts alone.
    if (description->isEmpty()) {
        QFile file(path);
        if (!file.exists()) {
            *error = missingText(path);
            return false;
        }
        if (file.open(QIODevice::ReadOnly))
            *description = file.readAll();
    }
    QBuffer buffer;
    buffer.setData(*description);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    QString title;
    QString helpUrl;
    ConfigReader reader;
    reader.setQuiet(true);
    if (!reader.read(&buffer, m_devices, title, helpUrl)) {
        *error = cannotReadText(path);
        return false;
    }
    return true;
}

Device *ModelCatalog::byId(const QString &id) const
{
    return Device::findById(m_devices, id);
}

Device *ModelCatalog::byIdent(const QString &ident) const
{
    for (Device *device : m_devices) {
        // This compares ident(true), while the parameter file check uses ident(false); the two
        // forms must not be swapped.
        if (device->ident(true) == ident)
            return device;
    }
    return nullptr;
}

void ModelCatalog::fillDefaults(Device *device)
{
    for (Parametr *parametr : device->parametrs()) {
        parametr->setValue(QString());
        parametr->setValue(parametr->defaultValue());
    }
}

Device *ModelCatalog::loadParametrFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(path, parametrFileOpenErrorText());
        return nullptr;
    }
    const ParametrFileData data = scanParametrFile(&file);
    file.close();
    if (!data.isWellFormed()) {
        *error = QStringLiteral("%1: %2").arg(path, parametrFileFormatErrorText());
        return nullptr;
    }
    Device *device = byId(data.id);
    if (!device) {
        *error = QStringLiteral("%1: %2").arg(path, parametrFileNoModelErrorText(data.id));
        return nullptr;
    }
    const QString mismatch = parametrFileMismatch(data, device);
    if (!mismatch.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(path, mismatch);
        return nullptr;
    }
    // The checks are over by here, so a refused file leaves the model's values alone. Defaults go
    // first because applying skips some parameters, which would otherwise keep values from an
    // earlier load.
    fillDefaults(device);
    applyParametrFile(data, device);
    return device;
}
