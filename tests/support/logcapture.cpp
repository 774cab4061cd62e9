#include "logcapture.h"

namespace {
// The capture that gets the lines; the handler is a plain function, so it finds it here.
LogCapture *active = nullptr;
}

LogCapture::LogCapture()
    : m_outer(active)
{
    active = this;
    m_previous = qInstallMessageHandler(collect);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active = m_outer;
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}

void LogCapture::collect(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // Lines may come from the device link's and umockdev's threads.
    QMutexLocker locker(&active->m_mutex);
    active->m_lines.append(text);
}
