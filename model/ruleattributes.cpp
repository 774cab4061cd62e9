/*
 * Turns the rule attributes of a parametr element into ValueRules, collecting what is wrong
 * instead of stopping at it. The type is settled first, because min, max and values are judged
 * against it. A fault in the type part resets that whole part to plain text, while pattern, unit
 * and secret are read on their own and survive it.
 */
#include "ruleattributes.h"

#include <algorithm>
#include <iterator>

#include <QRegularExpression>
#include <QXmlStreamAttributes>

namespace {

struct TypeName
{
    const char *name;
    ValueType type;
};

const TypeName typeNames[] = {
    {"text", ValueType::Text},
    {"int", ValueType::Int},
    {"bool", ValueType::Bool},
    {"list", ValueType::List},
};

} // namespace

// Bounds and values need no test here: read() leaves them set only together with the Int or List
// type.
bool RuleAttributes::isPlain(const ValueRules &rules)
{
    return rules.type == ValueType::Text && rules.pattern.isEmpty() && rules.unit.isEmpty() && !rules.secret;
}

ValueRules RuleAttributes::read(const QXmlStreamAttributes &attributes, QList<Problem> *problems)
{
    // Cleared before the early return, so an element without rules does not leave the caller an
    // old list.
    if (problems)
        problems->clear();
    // Most parameters have no rule: one pass over their few attributes tells.
    static const char *const ruleNames[] = {"type", "min", "max", "values", "pattern", "unit", "secret"};
    const bool anyRule = std::any_of(attributes.cbegin(), attributes.cend(), [](const QXmlStreamAttribute &a) {
        const QStringRef name = a.name();
        return std::any_of(std::begin(ruleNames), std::end(ruleNames),
                           [&name](const char *rule) { return name == QLatin1String(rule); });
    });
    if (!anyRule)
        return ValueRules();

    QList<Problem> found;
    const auto problem = [&found](Problem::Kind kind, const QString &attribute, const QString &value) {
        found.append({kind, attribute, value});
    };
    const auto text = [&attributes](const char *name) {
        return attributes.value(QLatin1String(name)).toString();
    };
    const auto has = [&attributes](const char *name) { return attributes.hasAttribute(QLatin1String(name)); };

    ValueRules rules;
    // With type="foo" min="1" only UnknownType is reported: once this is false, WrongType is held
    // back as a mere consequence.
    bool typeKept = true;
    if (has("type")) {
        const QString type = text("type");
        const auto known = std::find_if(std::begin(typeNames), std::end(typeNames),
                                        [&type](const TypeName &t) { return type == QLatin1String(t.name); });
        if (known == std::end(typeNames)) {
            problem(Problem::UnknownType, QStringLiteral("type"), type);
            typeKept = false;
        } else {
            rules.type = known->type;
        }
    }

    for (const char *name : {"min", "max"}) {
        if (!has(name))
            continue;
        // Also met when there is no type attribute at all, since rules.type then is still Text.
        if (rules.type != ValueType::Int) {
            if (typeKept)
                problem(Problem::WrongType, QLatin1String(name), text(name));
            continue;
        }
        bool ok = false;
        // Base 10 refuses "0x10" and reads "010" as ten; empty text and numbers beyond 64 bits
        // fail too.
        const qint64 number = text(name).toLongLong(&ok, 10);
        if (!ok) {
            problem(Problem::NotANumber, QLatin1String(name), text(name));
            typeKept = false;
        } else if (qstrcmp(name, "min") == 0) {
            rules.hasMin = true;
            rules.min = number;
        } else {
            rules.hasMax = true;
            rules.max = number;
        }
    }
    // Equal bounds pass and leave one allowed value; min="5" max="1" drops the type.
    if (typeKept && rules.hasMin && rules.hasMax && rules.min > rules.max) {
        problem(Problem::MinAboveMax, QStringLiteral("min"), text("min"));
        typeKept = false;
    }

    // Empty parts are skipped: "a||b|" gives a and b, while "|" gives nothing and ends as
    // ListWithoutValues below.
    if (has("values")) {
        if (rules.type == ValueType::List)
            rules.values = text("values").split(QLatin1Char('|'), Qt::SkipEmptyParts);
        else if (typeKept)
            problem(Problem::WrongType, QStringLiteral("values"), text("values"));
    }
    if (typeKept && rules.type == ValueType::List && rules.values.isEmpty()) {
        problem(Problem::ListWithoutValues, QStringLiteral("values"), text("values"));
        typeKept = false;
    }

    if (!typeKept) {
        // Only the type's own fields go back to their defaults; a default ValueRules supplies
        // them.
        const ValueRules plain;
        rules.type = plain.type;
        rules.hasMin = plain.hasMin;
        rules.hasMax = plain.hasMax;
        rules.min = plain.min;
        rules.max = plain.max;
        rules.values = plain.values;
    }

    if (has("pattern")) {
        const QString pattern = text("pattern");
        // Compiled only to test it, anchored to the whole value; the rules keep the pattern as the
        // file has it.
        const QRegularExpression compiled(QRegularExpression::anchoredPattern(pattern));
        if (compiled.isValid())
            rules.pattern = pattern;
        else
            problem(Problem::BadPattern, QStringLiteral("pattern"), compiled.errorString());
    }
    rules.unit = text("unit");
    if (has("secret")) {
        const QString secret = text("secret");
        // "1" alone makes a secret; "0" is accepted quietly, and a word such as "true" is
        // reported.
        rules.secret = secret == QLatin1String("1");
        if (!rules.secret && secret != QLatin1String("0"))
            problem(Problem::BadSecret, QStringLiteral("secret"), secret);
    }

    if (problems)
        *problems = found;
    return rules;
}
