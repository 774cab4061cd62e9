#ifndef HEXCODEC_H
#define HEXCODEC_H

#include <QString>
#include <QStringList>

class Device;
class Parametr;
class QTextCodec;

// Size of the EEPROM image every part of the program works with.
constexpr int ImageSize = 2048;

// The encoding of every text field in the EEPROM (CP1251).
QTextCodec *eepromCodec();
// Lays the data records of text into image; a positive length first fills that many bytes with 0xFF.
// Bytes addressed outside the image are dropped.
void hexToImage(const QString &text, char *image, int length);
// Id-area record, one record per writable parameter, then ":00000001FF\n".
QStringList deviceToHex(Device *device);
// Record at base + offset holding the parameter's value as a zero-terminated CP1251 field.
// A field reaching past the image is clipped to it; one starting outside gives an empty text.
QString parametrToHex(Parametr *parametr, int base);
// Record at address holding length image bytes unchanged, clipped to the image; empty outside it.
QString imageToHex(int address, int length, const char *image);
// The parameter's field at base + offset (inside the image only) read back as CP1251 text.
QString parametrFromImage(const char *image, int base, Parametr *parametr);

#endif // HEXCODEC_H
