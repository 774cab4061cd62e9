/*
 * Keeps an ordered list of parameter pointers under a name, telling listeners of each rename and
 * each addition.
 */
#include "parametrgroup.h"

#include <QMetaType>

ParametrGroup::ParametrGroup(QString name, QObject *parent)
    : QObject(parent)
    , m_name(name)
{
    // Registered by name so that queued connections can carry these types as signal arguments.
    qRegisterMetaType<Parametr *>("Parametr*");
    qRegisterMetaType<QList<Parametr *>>("QList<Parametr*>");
}

ParametrGroup::~ParametrGroup()
{
    // The parameters belong to the model, not to the group.
    m_parameters.clear();
}

void ParametrGroup::setName(const QString &name)
{
    m_name = name;
    emit nameChanged(m_name);
}

void ParametrGroup::addParametr(Parametr *parametr)
{
    m_parameters.append(parametr);
    emit parametersChanged();
}
