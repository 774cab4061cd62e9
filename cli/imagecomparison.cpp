/*
 * Compares two EEPROM images by parameter value and byte by byte. compareImages() marks the fields
 * of changed parameters, and the id area if the ids differ, in a map of covered bytes; the last
 * loop then counts differing bytes and, apart, those that no mark explains.
 */
#include "imagecomparison.h"

#include <QVector>

#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "model/parametr.h"

namespace {

// Marks [start, start + length) within the first size bytes.
void cover(QVector<bool> &covered, qint64 start, qint64 length)
{
    for (qint64 at = qMax<qint64>(0, start); at < start + length && at < covered.size(); ++at)
        covered[int(at)] = true;
}

} // namespace

QString imageModelId(const QByteArray &image)
{
    return ModemImage::modelId(image);
}

ImageComparison compareImages(Device *model, const QByteArray &from, const QByteArray &to, int size)
{
    ImageComparison comparison;
    // A negative size becomes 0 and one beyond the shorter image is cut to its length, so the byte
    // loop stays inside both.
    const int checked = qBound(0, size, qMin(from.size(), to.size()));
    QVector<bool> covered(checked, false);
    comparison.idFrom = imageModelId(from);
    comparison.idTo = imageModelId(to);
    if (comparison.idFrom != comparison.idTo)
        cover(covered, 0, model->baseOffset());
    if (from.size() >= ImageSize && to.size() >= ImageSize) {
        for (const ParametrRow &row : parametrRows(model)) {
            const QString valueFrom = parametrFromImage(from.constData(), model->baseOffset(), row.parametr);
            const QString valueTo = parametrFromImage(to.constData(), model->baseOffset(), row.parametr);
            // The field stays uncovered, so bytes that differ without changing the value count in
            // otherBytes.
            if (valueFrom == valueTo)
                continue;
            comparison.changes.append({row, valueFrom, valueTo});
            cover(covered, qint64(model->baseOffset()) + row.parametr->offset(), row.parametr->len());
        }
    }
    for (int at = 0; at < checked; ++at) {
        if (from.at(at) == to.at(at))
            continue;
        ++comparison.bytes;
        if (!covered.at(at))
            ++comparison.otherBytes;
    }
    return comparison;
}
