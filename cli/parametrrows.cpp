/*
 * Flattens a model's tabs, groups and parameters into rows, and builds on them to compare two
 * models. valuesAfterWrite() instead predicts what a write leaves in the modem, by encoding the
 * model and decoding the result again. The last two functions describe the model itself, as JSON
 * and as a line of text.
 */
#include "parametrrows.h"

#include <QSet>

#include "model/hexcodec.h"
#include "model/device.h"
#include "model/parametr.h"

QList<ParametrRow> parametrRows(Device *device)
{
    QList<ParametrRow> rows;
    // Remembers what the tabs already gave, so the second loop adds just the parameters on no tab.
    QSet<Parametr *> shown;
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    // QMap iterates by key, so the tabs come sorted by name.
    for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
        for (ParametrGroup *group : tab.value()) {
            for (Parametr *parametr : group->parameters()) {
                rows.append({tab.key(), group->name(), parametr});
                shown.insert(parametr);
            }
        }
    }
    for (Parametr *parametr : device->parametrs()) {
        if (!shown.contains(parametr))
            rows.append({QString(), QString(), parametr});
    }
    return rows;
}

QList<ValueChange> valueChanges(Device *from, Device *to)
{
    // Both models come from the same description, so their rows pair up one to one.
    const QList<ParametrRow> rowsFrom = parametrRows(from);
    // Rows are paired by index alone, so two models with different layouts would compare unrelated
    // parameters.
    const QList<ParametrRow> rowsTo = parametrRows(to);
    QList<ValueChange> changes;
    for (int i = 0; i < rowsFrom.size() && i < rowsTo.size(); ++i) {
        const ParametrRow &row = rowsFrom.at(i);
        // Values are compared as text: "01" and "1" count as a change.
        const QString valueTo = rowsTo.at(i).parametr->value();
        // Read-only values are neither kept in parameter files nor written.
        if (!row.parametr->isReadOnly() && row.parametr->value() != valueTo)
            changes.append({row, row.parametr->value(), valueTo});
    }
    return changes;
}

// Returns one entry for each parameter, even where nothing could be decoded, because callers match
// them by index.
QStringList valuesAfterWrite(Device *device)
{
    char image[ImageSize];
    hexToImage(deviceToHex(device).join(QLatin1Char('\n')), image, ImageSize);
    QStringList values;
    // 64-bit sums, so a large offset in the description cannot overflow before the bounds are
    // tested.
    const qint64 base = device->baseOffset();
    for (Parametr *parametr : device->parametrs()) {
        const qint64 start = base + parametr->offset();
        // A value may end exactly at ImageSize; one byte more and it keeps the model's text
        // instead of being read past the buffer.
        const bool inImage = base >= 0 && parametr->offset() >= 0 && parametr->len() >= 0
                && start + parametr->len() <= ImageSize;
        values.append(parametr->isReadOnly() || !inImage
                              ? parametr->value()
                              : parametrFromImage(image, device->baseOffset(), parametr));
    }
    return values;
}

QJsonObject modelJson(const Device *device)
{
    return QJsonObject{{QStringLiteral("id"), device->id()},
                       {QStringLiteral("name"), device->name()},
                       {QStringLiteral("ident"), device->ident(false)},
                       {QStringLiteral("revision"), device->revision()},
                       {QStringLiteral("chip"), device->chip()}};
}

QString modelLine(const Device *device)
{
    // The arg() call with several texts fills all markers in one pass, so a "%1" inside a name
    // stays as it is.
    return QStringLiteral("model %1 \"%2\", ident %3, revision %4, chip %5")
            .arg(device->id(), device->name(), device->ident(false), device->revision(), device->chip());
}
