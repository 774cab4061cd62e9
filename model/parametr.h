#ifndef PARAMETR_H
#define PARAMETR_H

#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class Device;
class QRegularExpression;

// What a value may hold, as its parametr element in the description file says.
enum class ValueType { Text, Int, Bool, List };

struct ValueRules
{
    ValueType type = ValueType::Text;
    bool hasMin = false;
    bool hasMax = false;
    qint64 min = 0;
    qint64 max = 0;
    QStringList values;   // a list's choices, in file order
    QString pattern;      // whole-value regular expression, empty for none
    QString unit;         // shown after the value, empty for none
    bool secret = false;
};

// One parameter of a modem model: its field in the EEPROM image and its value text.
class Parametr : public QObject
{
    Q_OBJECT
public:
    Parametr(QString name, int offset, int len, QString value, QString description,
             QString toolTip, int toolTipDuration, bool readOnly, QObject *parent = nullptr);
    ~Parametr() override;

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

    // A pattern that does not compile is dropped: it would refuse every value.
    void setRules(const ValueRules &rules);
    const ValueRules &rules() const { return m_rules; }
    bool isSecret() const { return m_rules.secret; }
    QString unit() const { return m_rules.unit; }
    // Why value breaks this parameter's rules, in the technician's words; empty when it keeps them.
    // In this order: characters CP1251 lacks, length over len - 1, type (an empty int, bool or list
    // value is wrong; an empty text is not), pattern. Read-only or not, the value is judged the same.
    // A secret's reason never quotes its characters.
    QString invalidReason(const QString &value) const;
    QString invalidReason() const { return invalidReason(m_value); }
    bool isValid() const { return !check(m_value, nullptr); }
    // The rule in words for the editor's tool tip: the type's rule ("целое число от 1 до 65535",
    // "0 или 1", "одно из: a, b, c"; none for text) then "не более N символов", joined with "; ".
    QString ruleText() const;
    // The value as logs and terminals may show it: "***" for a secret, an empty secret stays empty.
    QString shownValue() const { return shownValue(m_value); }
    // Another value of this parameter (a stored one, one of a file) shown the same way.
    QString shownValue(const QString &value) const;

signals:
    void valueChanged(QString new_value);
    void changedStateChanged(bool changed);
    // isValid() flipped, on setValue or setRules.
    void validityChanged(bool valid);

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
    // The model keeps its changed and invalid counts through m_device: a connection each would slow big pages.
    friend class Device;

    void announceChangedState();
    void announceValidity();
    // True when value breaks a rule; the reason is worded only when asked for.
    bool check(const QString &value, QString *reason) const;
    bool checkType(const QString &value, QString *reason) const;

    QString m_name;
    int m_offset;
    int m_len;
    QString m_value;
    QString m_defaultValue;
    QString m_storedValue;
    // isChanged() as last told, so a receiver that sets the value again gets no stale flip after its own.
    bool m_changedAnnounced = false;
    bool m_validAnnounced = true;
    Device *m_device = nullptr;
    ValueRules m_rules;
    // Compiled once by setRules; null without a pattern, so a rule-less parameter allocates nothing.
    QScopedPointer<QRegularExpression> m_pattern;
    bool m_editing = false;
    QString m_description;
    QString m_toolTip;
    int m_toolTipDuration;
    bool m_readOnly;
};

Q_DECLARE_METATYPE(Parametr *)

#endif // PARAMETR_H
