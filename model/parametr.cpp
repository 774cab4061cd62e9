#include "parametr.h"

Parametr::Parametr(QString name, int offset, int len, QString value, QString description,
                   QString toolTip, int toolTipDuration, bool readOnly, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_offset(offset)
    , m_len(len)
    , m_value(value)
    , m_defaultValue(value)
    , m_storedValue(value)
    , m_description(description)
    , m_toolTip(toolTip)
    , m_toolTipDuration(toolTipDuration)
    , m_readOnly(readOnly)
{
}

void Parametr::setValue(QString value)
{
    const QString old = m_value;
    m_value = value;
    if (old == value)
        return;
    // The parameter's own editor is named "value": its edits must not echo back into it.
    const QObject *from = sender();
    if (!from || from->objectName() != QLatin1String("value"))
        emit valueChanged(value);
    announceChangedState();
}

void Parametr::resetValue()
{
    setValue(m_defaultValue);
}

void Parametr::markStored()
{
    m_storedValue = m_value;
    announceChangedState();
}

void Parametr::announceChangedState()
{
    const bool changed = isChanged();
    if (changed == m_changedAnnounced)
        return;
    m_changedAnnounced = changed;
    emit changedStateChanged(changed);
}

void Parametr::startEditing()
{
    m_editing = true;
}

void Parametr::stopEditing()
{
    m_editing = false;
}

void Parametr::setReadOnly(bool readonly)
{
    m_readOnly = readonly;
}

void Parametr::setDescription(QString description)
{
    m_description = description;
}

void Parametr::setToolTip(QString tooltip)
{
    m_toolTip = tooltip;
}

void Parametr::setToolTipDuration(int duration)
{
    m_toolTipDuration = duration;
}
