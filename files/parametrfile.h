#ifndef PARAMETRFILE_H
#define PARAMETRFILE_H

#include <QString>

class Device;
class QIODevice;

// What a scan of a parameter file found: the last device element's attributes and records.
struct ParametrFileData
{
    QString id;
    QString ident;
    QString revision;
    QString hex;
    // False when the XML reader found the file broken before its end, or when a device element
    // had an id but lacked ident or revision (the texts would mix two elements).
    bool intact = true;

    // All four texts present and the file not broken.
    bool isWellFormed() const;
};

// Writes the parameter file of device; false when any write fails.
bool writeParametrFile(QIODevice *file, Device *device);
// Writes a parameter file of device's model holding records, Intel HEX text, as its parametrs.
bool writeParametrRecords(QIODevice *file, const Device *device, const QString &records);
// Saves through QSaveFile so that a failed save never replaces the file that was there.
bool saveParametrFile(const QString &path, Device *device, QString *error = nullptr);
// Scans an open parameter file; each device element's values replace those of the one before.
ParametrFileData scanParametrFile(QIODevice *file);
// Text of the check that refuses data for device (other device, ident, revision); empty when it fits.
QString parametrFileMismatch(const ParametrFileData &data, const Device *device);
// Decodes the records and gives every writable parameter of device its value from them;
// a parameter whose field reaches past the image keeps its value.
void applyParametrFile(const ParametrFileData &data, Device *device);

// The exact message texts of the parameter files.
QString parametrFileOpenErrorText();
QString parametrFileWriteErrorText();
QString parametrFileFormatErrorText();
QString parametrFileNoModelErrorText(const QString &id);
QString parametrFileSavedText(const QString &path);
QString parametrFileLoadedText();

#endif // PARAMETRFILE_H
