#ifndef PROCESSCHECK_H
#define PROCESSCHECK_H

#include <QDateTime>

namespace ProcessCheck {

// Whether process pid of this host, known to run at time, still runs: a pid taken by a process started
// later (after a restart of the host, say) is another process.
bool isRunning(qint64 pid, const QDateTime &time);

} // namespace ProcessCheck

#endif // PROCESSCHECK_H
