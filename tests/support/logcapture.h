#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// While it lives, the log lines of the process are collected here instead of printed;
// install it inside a test function or initTestCase, after QtTest has set up its own handler.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    void clear();

private:
    Q_DISABLE_COPY(LogCapture)

    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &text);

    QtMessageHandler m_previous;
    LogCapture *m_outer;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

#endif // LOGCAPTURE_H
