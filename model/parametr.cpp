#include "parametr.h"

#include <QRegularExpression>
#include <QTextCodec>

#include "device.h"
#include "hexcodec.h"

namespace {

const QString ListSeparator = QStringLiteral(", ");
const QString SecretShown = QStringLiteral("***");

// Genitive after a number, as in "не более 21 символа", "длиннее 5 символов".
QString characters(int count)
{
    const bool one = count % 10 == 1 && count % 100 != 11;
    return QString::number(count) + (one ? QStringLiteral(" символа") : QStringLiteral(" символов"));
}

// Position of the first character CP1251 cannot hold, -1 when it holds them all.
// Latin and Russian letters skip the codec: most values are made of nothing else.
int unencodableAt(const QString &value)
{
    const QChar *chars = value.constData();
    for (int i = 0, size = value.size(); i < size; ++i) {
        const ushort code = chars[i].unicode();
        if (code < 0x80 || (code >= 0x0410 && code <= 0x044F))
            continue;
        if (chars[i].isSurrogate() || !eepromCodec()->canEncode(chars[i]))
            return i;
    }
    return -1;
}

// A decimal integer: an optional minus then digits only.
bool isDecimal(const QString &value)
{
    const int start = value.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (value.size() <= start)
        return false;
    for (int i = start; i < value.size(); ++i) {
        if (!value.at(i).isDigit() || value.at(i).unicode() > 0x7F)
            return false;
    }
    return true;
}

} // namespace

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
    m_validAnnounced = isValid();
}

Parametr::~Parametr() = default;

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
    announceValidity();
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
    // Counted before it is told, as validity is: the model's count is up to date for every receiver.
    if (m_device)
        m_device->countChangedState(changed);
    emit changedStateChanged(changed);
}

void Parametr::setRules(const ValueRules &rules)
{
    m_rules = rules;
    m_pattern.reset();
    if (!rules.pattern.isEmpty()) {
        m_pattern.reset(new QRegularExpression(QRegularExpression::anchoredPattern(rules.pattern)));
        if (!m_pattern->isValid())
            m_pattern.reset();
    }
    announceValidity();
}

void Parametr::announceValidity()
{
    const bool valid = isValid();
    if (valid == m_validAnnounced)
        return;
    m_validAnnounced = valid;
    // Counted before it is told, so a receiver finds the model's count up to date.
    if (m_device && !m_readOnly)
        m_device->countInvalid(valid ? -1 : 1);
    emit validityChanged(valid);
}

QString Parametr::invalidReason(const QString &value) const
{
    QString reason;
    check(value, &reason);
    return reason;
}

bool Parametr::check(const QString &value, QString *reason) const
{
    const int at = unencodableAt(value);
    if (at >= 0) {
        if (reason) {
            // A reason may reach a log or a terminal: a secret's character is not named.
            const int size = value.at(at).isHighSurrogate() && at + 1 < value.size() ? 2 : 1;
            *reason = (m_rules.secret ? QStringLiteral("символ")
                                      : QStringLiteral("символ «%1»").arg(value.mid(at, size)))
                    + QStringLiteral(" не записывается в модем (нет в кодировке CP1251)");
        }
        return true;
    }
    // Every character CP1251 holds takes one byte; the field's last byte is always zero.
    const int limit = qMax(0, m_len - 1);
    if (value.size() > limit) {
        if (reason)
            *reason = QStringLiteral("длиннее ") + characters(limit);
        return true;
    }
    if (m_rules.type != ValueType::Text && checkType(value, reason))
        return true;
    if (m_pattern && !m_pattern->match(value).hasMatch()) {
        if (reason)
            *reason = QStringLiteral("не подходит под шаблон");
        return true;
    }
    return false;
}

bool Parametr::checkType(const QString &value, QString *reason) const
{
    QString text;
    if (value.isEmpty()) {
        text = QStringLiteral("пустое значение");
    } else if (m_rules.type == ValueType::Int) {
        const bool negative = value.startsWith(QLatin1Char('-'));
        bool ok = false;
        const qint64 number = isDecimal(value) ? value.toLongLong(&ok, 10) : 0;
        // Digits past qint64 are still a number: out of range when the range is bounded that way.
        const bool tooLow = m_rules.hasMin && (ok ? number < m_rules.min : negative && isDecimal(value));
        const bool tooHigh = m_rules.hasMax && (ok ? number > m_rules.max : !negative && isDecimal(value));
        if (tooLow)
            text = QStringLiteral("меньше %1").arg(m_rules.min);
        else if (tooHigh)
            text = QStringLiteral("больше %1").arg(m_rules.max);
        else if (!ok)
            text = QStringLiteral("не целое число");
    } else if (m_rules.type == ValueType::Bool) {
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            text = QStringLiteral("допустимо только 0 или 1");
    } else if (m_rules.type == ValueType::List) {
        if (!m_rules.values.contains(value))
            text = QStringLiteral("не из списка: ") + m_rules.values.join(ListSeparator);
    }
    if (text.isEmpty())
        return false;
    if (reason)
        *reason = text;
    return true;
}

QString Parametr::ruleText() const
{
    QStringList parts;
    switch (m_rules.type) {
    case ValueType::Int:
        if (m_rules.hasMin && m_rules.hasMax)
            parts << QStringLiteral("целое число от %1 до %2").arg(m_rules.min).arg(m_rules.max);
        else if (m_rules.hasMin)
            parts << QStringLiteral("целое число не меньше %1").arg(m_rules.min);
        else if (m_rules.hasMax)
            parts << QStringLiteral("целое число не больше %1").arg(m_rules.max);
        else
            parts << QStringLiteral("целое число");
        break;
    case ValueType::Bool:
        parts << QStringLiteral("0 или 1");
        break;
    case ValueType::List:
        parts << QStringLiteral("одно из: ") + m_rules.values.join(ListSeparator);
        break;
    case ValueType::Text:
        break;
    }
    parts << QStringLiteral("не более ") + characters(qMax(0, m_len - 1));
    return parts.join(QStringLiteral("; "));
}

QString Parametr::shownValue(const QString &value) const
{
    return m_rules.secret && !value.isEmpty() ? SecretShown : value;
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
    if (m_readOnly == readonly)
        return;
    m_readOnly = readonly;
    if (m_device && !m_validAnnounced)
        m_device->countInvalid(readonly ? -1 : 1);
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
