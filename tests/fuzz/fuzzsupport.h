#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QTextCodec>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#include "model/hexcodec.h"
#include "tests/support/guardedimage.h"

// The log goes nowhere: millions of lines would only slow the run.
inline void quietMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Stops the run with a finding libFuzzer saves as a crash.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);     \
            abort();                                                                           \
        }                                                                                      \
    } while (0)

// True when value, written into a field of len bytes and read back, must come back unchanged:
// it fits before the field's closing zero and every character has a CP1251 byte.
inline bool survivesField(const QString &value, int len)
{
    QTextCodec *codec = QTextCodec::codecForName("CP1251");
    return codec->canEncode(value) && codec->fromUnicode(value).size() < (len & 0xFF)
            && !value.contains(QChar(0));
}

#endif // FUZZSUPPORT_H
