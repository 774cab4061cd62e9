/*
 * Adds two shifts in seconds, the process's own and the file's, to the system's UTC time, and
 * derives the local time from that sum.
 */
#include "clock.h"

#include <atomic>

#include <QFile>

namespace {

std::atomic<qint64> ownShift{0};

qint64 fileShift()
{
    const QByteArray path = qgetenv(Clock::ShiftFileVariable);
    if (path.isEmpty())
        return 0;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Text that is no whole number reads as 0, no shift.
    return file.readAll().trimmed().toLongLong();
}

} // namespace

namespace Clock {

QDateTime currentDateTimeUtc()
{
    return QDateTime::currentDateTimeUtc().addSecs(ownShift + fileShift());
}

QDateTime currentDateTime()
{
    return currentDateTimeUtc().toLocalTime();
}

void setShift(qint64 seconds)
{
    ownShift = seconds;
}

} // namespace Clock
