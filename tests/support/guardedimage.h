#ifndef GUARDEDIMAGE_H
#define GUARDEDIMAGE_H

#include <QByteArray>

#include "model/hexcodec.h"

// An image with guard bytes before and after it, so a stray write shows; header only, for the
// fuzz targets too.
class GuardedImage
{
public:
    static constexpr int Guard = 64;
    static constexpr char GuardByte = char(0xA5);

    GuardedImage()
        : m_buffer(Guard + ImageSize + Guard, GuardByte)
    {
    }
    char *data() { return m_buffer.data() + Guard; }
    const char *constData() const { return m_buffer.constData() + Guard; }
    bool guardsIntact() const
    {
        return m_buffer.left(Guard) == QByteArray(Guard, GuardByte)
                && m_buffer.right(Guard) == QByteArray(Guard, GuardByte);
    }

private:
    QByteArray m_buffer;
};

#endif // GUARDEDIMAGE_H
