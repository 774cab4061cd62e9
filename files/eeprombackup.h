#ifndef EEPROMBACKUP_H
#define EEPROMBACKUP_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

class Device;

// Folder under the working directory that keeps the EEPROM of every modem before it is written.
QString eepromBackupDir();

// Keeps image, the 2048-byte EEPROM image just read from a modem of model device, as a parameter
// file the program opens again: its parametrs hold the whole image, one record per EEPROM page.
// The file is backup/<model id>-<yyyyMMdd-HHmmss>.sdp, with -2, -3, ... when that name is taken;
// an earlier backup is never overwritten. The file appears whole or not at all, readable by its owner
// alone (0600, in a folder of mode 0700), as it holds the modem's PIN and passwords. Returns the path,
// or an empty text with error set to the path and the system's reason.
QString writeEepromBackup(const Device *device, const char *image, const QDateTime &when, QString *error);

// The image that the records of a backup (the parametrs of its file) hold; empty when they leave
// any of the first size bytes out, as the values-only parameter files the program saves do.
QByteArray eepromBackupImage(const QString &records, int size);

// The text shown and logged when a backup fails: the write does not start.
QString eepromBackupFailedText(const QString &reason);

#endif // EEPROMBACKUP_H
