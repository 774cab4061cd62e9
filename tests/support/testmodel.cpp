/*
 * Builds a device model without a parent object, so the returned pointer is its one owner, and
 * finds a parameter in it by exact name.
 */
#include "testmodel.h"

#include "model/device.h"
#include "model/parametr.h"

std::unique_ptr<Device> makeModel(const QString &id, const QString &name, int base, int pid,
                                  const QString &chip, const QList<FieldDef> &fields)
{
    std::unique_ptr<Device> model(new Device(nullptr, id, name, base, 0x03eb, pid, chip));
    for (const FieldDef &field : fields)
        model->addParametr(field.name, field.offset, field.len, field.defaultValue, QString(), QString(), -1,
                           field.readOnly);
    return model;
}

Parametr *findParametr(const Device *model, const QString &name)
{
    if (!model)
        return nullptr;
    for (Parametr *parametr : model->parametrs()) {
        // The first of several equal names wins.
        if (parametr->name() == name)
            return parametr;
    }
    return nullptr;
}
