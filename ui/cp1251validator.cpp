#include "cp1251validator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTextCodec>

Cp1251Validator::Cp1251Validator(QObject *parent)
    : QValidator(parent)
    , m_codec(QTextCodec::codecForName("CP1251"))
{
}

QValidator::State Cp1251Validator::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos)
    // Text the codec would write as "?" is refused whole; the editor keeps what it had.
    return !m_codec || m_codec->canEncode(input) ? Acceptable : Invalid;
}

Cp1251Validator *Cp1251Validator::shared()
{
    // Made again if a test ends one application object and starts another.
    static QPointer<Cp1251Validator> validator;
    if (!validator)
        validator = new Cp1251Validator(QCoreApplication::instance());
    return validator;
}
