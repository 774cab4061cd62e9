#ifndef PARAMETR_H
#define PARAMETR_H

#include <QObject>
#include <QString>

// One parameter of a modem model: its field in the EEPROM image and its value text.
class Parametr : public QObject
{
    Q_OBJECT
public:
    Parametr(QString name, int offset, int len, QString value, QString description,
             QString toolTip, int toolTipDuration, bool readOnly, QObject *parent = nullptr);

    QString name() const { return m_name; }
    int offset() const { return m_offset; }
    int len() const { return m_len; }
    QString value() const { return m_value; }
    QString defaultValue() const { return m_defaultValue; }
    QString description() const { return m_description; }
    QString toolTip() const { return m_toolTip; }
    int toolTipDuration() const { return m_toolTipDuration; }
    bool isReadOnly() const { return m_readOnly; }
    bool isEditing() const { return m_editing; }
    bool isModified() const { return m_value != m_defaultValue; }
    // The value the modem (or the opened file) held when last read or written.
    QString storedValue() const { return m_storedValue; }
    bool isChanged() const { return m_value != m_storedValue; }

signals:
    void valueChanged(QString new_value);
    void changedStateChanged(bool changed);

public slots:
    void setValue(QString value);
    void resetValue();
    void markStored();
    void startEditing();
    void stopEditing();
    void setReadOnly(bool readonly);
    void setDescription(QString description);
    void setToolTip(QString tooltip);
    void setToolTipDuration(int duration);

private:
    void announceChangedState();

    QString m_name;
    int m_offset;
    int m_len;
    QString m_value;
    QString m_defaultValue;
    QString m_storedValue;
    // isChanged() as last told, so a receiver that sets the value again gets no stale flip after its own.
    bool m_changedAnnounced = false;
    bool m_editing = false;
    QString m_description;
    QString m_toolTip;
    int m_toolTipDuration;
    bool m_readOnly;
};

Q_DECLARE_METATYPE(Parametr *)

#endif // PARAMETR_H
