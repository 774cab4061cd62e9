#ifndef EEPROMBACKUP_H
#define EEPROMBACKUP_H

#include <QDateTime>
#include <QString>

class Device;

// Folder under the working directory that keeps the EEPROM of every modem before it is written.
QString eepromBackupDir();

// Keeps image, the 2048-byte EEPROM image just read from a modem of model device, as a parameter
// file the program opens again: its parametrs hold the whole image, one record per EEPROM page.
// The file is backup/<model id>-<yyyyMMdd-HHmmss>.sdp, with -2, -3, ... when that name is taken;
// an earlier backup is never overwritten. Returns the path, or an empty text with error set.
QString writeEepromBackup(const Device *device, const char *image, const QDateTime &when, QString *error);

// The text shown and logged when a backup fails: the write does not start.
QString eepromBackupFailedText(const QString &reason);

#endif // EEPROMBACKUP_H
