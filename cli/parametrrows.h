#ifndef PARAMETRROWS_H
#define PARAMETRROWS_H

#include <QJsonObject>
#include <QList>
#include <QString>

class Device;
class Parametr;

// A parameter where the window shows it: under a tab and a group; both empty for one on no tab.
struct ParametrRow
{
    QString tab;
    QString group;
    Parametr *parametr = nullptr;
};

// A parameter whose value differs between two sets.
struct ValueChange
{
    ParametrRow row;
    QString from;
    QString to;
};

// Every parameter by tab and group in the window's order, then those on no tab.
QList<ParametrRow> parametrRows(Device *device);
// The writable parameters whose values differ between two models read from one description file.
QList<ValueChange> valueChanges(Device *from, Device *to);
// Each value as the modem holds it after a write of device: cut and encoded as the write does.
// Indexed like parametrs(); read-only parameters, which a write leaves alone, keep their value.
QStringList valuesAfterWrite(Device *device);
// Model id, name, ident, revision and chip.
QJsonObject modelJson(const Device *device);
// The one-line description of a model used in the text output.
QString modelLine(const Device *device);

#endif // PARAMETRROWS_H
