#include "processcheck.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include <QFile>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the process started, from /proc; invalid when not known.
QDateTime startOf(qint64 pid)
{
    // The fields after the command's name, which may hold spaces and ')'; starttime is the 22nd field.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    const int StartTimeAfterName = 22 - 3;
    qint64 boot = 0;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/stat")).split('\n')) {
        if (line.startsWith("btime "))
            boot = line.mid(6).trimmed().toLongLong();
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    if (end < 0 || fields.size() <= StartTimeAfterName || boot <= 0 || ticks <= 0)
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(boot + fields.at(StartTimeAfterName).toLongLong() / ticks, Qt::UTC);
}

} // namespace

namespace ProcessCheck {

bool isRunning(qint64 pid, const QDateTime &time)
{
    if (pid <= 0)
        return false;
    // Another user's process answers EPERM: it runs.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    const QDateTime started = startOf(pid);
    // Whole seconds since boot, and a boot time in whole seconds: a second's leeway.
    return !started.isValid() || !time.isValid() || started <= time.toUTC().addSecs(2);
}

} // namespace ProcessCheck
