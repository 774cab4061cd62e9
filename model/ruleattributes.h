#ifndef RULEATTRIBUTES_H
#define RULEATTRIBUTES_H

#include <QList>
#include <QString>

#include "parametr.h"

class QXmlStreamAttributes;

// The value rules a parametr element's attributes give (type, min, max, values, pattern, unit, secret).
// A bad rule is left out, never fatal: the value is then plain text, or keeps its type without the bad part.
class RuleAttributes
{
public:
    // One thing wrong with the attributes; attribute names it, value is what the file says.
    struct Problem
    {
        enum Kind {
            UnknownType,    // the whole type is dropped
            NotANumber,     // min or max: the whole type is dropped
            MinAboveMax,    // the whole type is dropped
            WrongType,      // min, max or values on a type that takes none: that attribute is dropped
            ListWithoutValues,
            BadPattern,     // value is the compiler's reason
            BadSecret,      // neither 1 nor 0: not a secret
        };
        Kind kind;
        QString attribute;
        QString value;
    };

    // True for the rules of a parametr element without any: plain text.
    static bool isPlain(const ValueRules &rules);
    static ValueRules read(const QXmlStreamAttributes &attributes, QList<Problem> *problems = nullptr);
};

#endif // RULEATTRIBUTES_H
