#ifndef CP1251VALIDATOR_H
#define CP1251VALIDATOR_H

#include <QValidator>

class QTextCodec;

// Refuses characters the modem's encoding cannot hold, as they are typed or pasted.
class Cp1251Validator : public QValidator
{
    Q_OBJECT
public:
    explicit Cp1251Validator(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;

    // One validator serves every editor of the process.
    static Cp1251Validator *shared();

private:
    QTextCodec *const m_codec;
};

#endif // CP1251VALIDATOR_H
