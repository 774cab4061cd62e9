#ifndef EEPROMIMAGE_H
#define EEPROMIMAGE_H

#include <QByteArray>
#include <QString>

// Writes a text field as a modem keeps it: CP1251, cut to len - 1 bytes, zero padded.
void putField(QByteArray &image, int address, int len, const QString &value);

#endif // EEPROMIMAGE_H
