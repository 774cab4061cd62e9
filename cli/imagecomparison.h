#ifndef IMAGECOMPARISON_H
#define IMAGECOMPARISON_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "parametrrows.h"

class Device;

// How one EEPROM image differs from another, as a model reads both.
struct ImageComparison
{
    QString idFrom;
    QString idTo;
    // Every parameter of the model, read-only ones too, whose value differs.
    QList<ValueChange> changes;
    // Differing bytes outside the id area (when the id differs) and the fields of those parameters.
    int otherBytes = 0;
    // Differing bytes in all.
    int bytes = 0;
};

// Compares the first size bytes of two 2048-byte images through model's fields.
ImageComparison compareImages(Device *model, const QByteArray &from, const QByteArray &to, int size);
// The model id an image holds: its first 15 bytes up to the first zero byte.
QString imageModelId(const QByteArray &image);

#endif // IMAGECOMPARISON_H
