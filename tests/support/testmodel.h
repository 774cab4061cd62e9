#ifndef TESTMODEL_H
#define TESTMODEL_H

#include <memory>

#include <QList>
#include <QString>

class Device;
class Parametr;

// A parameter of a model a test builds: its field and default, without texts.
struct FieldDef
{
    QString name;
    int offset;
    int len;
    QString defaultValue;
    bool readOnly = false;
};

// A model on Atmel's vendor id with the fields in order, as a description file would give it.
std::unique_ptr<Device> makeModel(const QString &id, const QString &name, int base, int pid,
                                  const QString &chip, const QList<FieldDef> &fields);
// The model's parameter of that name; null without a model or such a parameter.
Parametr *findParametr(const Device *model, const QString &name);

#endif // TESTMODEL_H
