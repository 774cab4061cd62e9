/*
 * Overwrites one fixed-length text field inside an EEPROM image.
 */
#include "eepromimage.h"

#include <QTextCodec>

void putField(QByteArray &image, int address, int len, const QString &value)
{
    // The last byte stays zero: with len 4, "abcd" is stored as "abc" and one zero.
    QByteArray bytes = QTextCodec::codecForName("CP1251")->fromUnicode(value).left(len - 1);
    bytes.append(QByteArray(len - bytes.size(), '\0'));
    image.replace(address, len, bytes);
}
