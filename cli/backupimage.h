#ifndef BACKUPIMAGE_H
#define BACKUPIMAGE_H

#include <QByteArray>
#include <QString>

class Device;
class ModelCatalog;
class ValuePrinter;

// The whole image of a backup and its model; empty with the reason when the file is none.
QByteArray openBackup(ModelCatalog &catalog, const QString &path, Device **model, QString *error);
// How the modem of image differs from the backup's own modem in id or read-only values; empty when it
// is that modem.
QString notBackupsModem(const Device *model, const QByteArray &backup, const QByteArray &image,
                        const ValuePrinter &print);

#endif // BACKUPIMAGE_H
