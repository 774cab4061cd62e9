/*
 * Flattens a device's tabs and groups into rows and turns a device's identity fields into JSON or
 * a line of text. The rows carry the device's own Parametr pointers, so they must not be used
 * after those parameters are gone.
 */
#include "parametrrows.h"

#include <QSet>

#include "model/device.h"
#include "model/parametr.h"

QList<ParametrRow> parametrRows(Device *device)
{
    QList<ParametrRow> rows;
    QSet<Parametr *> shown;
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    // QMap iterates in ascending key order, so the tabs come out sorted by their names.
    for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
        for (ParametrGroup *group : tab.value()) {
            for (Parametr *parametr : group->parameters()) {
                rows.append({tab.key(), group->name(), parametr});
                shown.insert(parametr);
            }
        }
    }
    // A parameter in two groups has two rows by now; the set keeps it from getting another.
    for (Parametr *parametr : device->parametrs()) {
        if (!shown.contains(parametr))
            rows.append({QString(), QString(), parametr});
    }
    return rows;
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
    return QStringLiteral("model %1 \"%2\", ident %3, revision %4, chip %5")
            .arg(device->id(), device->name(), device->ident(false), device->revision(), device->chip());
}
