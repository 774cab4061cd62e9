#ifndef HEXCODEC_H
#define HEXCODEC_H

#include <QString>
#include <QStringList>

class Device;
class Parametr;

// Size of the EEPROM image every part of the program works with.
constexpr int ImageSize = 2048;

// Lays the data records of text into image; a positive length first fills that many bytes with 0xFF.
void hexToImage(const QString &text, char *image, int length);
// Id-area record, one record per writable parameter, then ":00000001FF\n".
QStringList deviceToHex(Device *device);
// Record at base + offset holding the parameter's value as a zero-terminated CP1251 field.
QString parametrToHex(Parametr *parametr, int base);
// Record at address holding length image bytes unchanged.
QString imageToHex(int address, int length, const char *image);
// The parameter's field at base + offset read back as text.
QString parametrFromImage(const char *image, int base, Parametr *parametr);

#endif // HEXCODEC_H
