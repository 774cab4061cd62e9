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

signals:
    void valueChanged(QString new_value);

public slots:
    void setValue(QString value);
    void resetValue();
    void startEditing();
    void stopEditing();
    void setReadOnly(bool readonly);
    void setDescription(QString description);
    void setToolTip(QString tooltip);
    void setToolTipDuration(int duration);

private:
    QString m_name;
    int m_offset;
    int m_len;
    QString m_value;
    QString m_defaultValue;
    bool m_editing = false;
    QString m_description;
    QString m_toolTip;
    int m_toolTipDuration;
    bool m_readOnly;
};

Q_DECLARE_METATYPE(Parametr *)

#endif // PARAMETR_H
