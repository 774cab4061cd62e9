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

// Every parameter by tab and group in the window's order, then those on no tab.
QList<ParametrRow> parametrRows(Device *device);
// Model id, name, ident, revision and chip.
QJsonObject modelJson(const Device *device);
// The one-line description of a model used in the text output.
QString modelLine(const Device *device);

#endif // PARAMETRROWS_H
