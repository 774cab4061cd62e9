/*
 * Puts a child into its own process group before it runs its program, so one signal can reach the
 * whole group.
 */
#include "groupleaderprocess.h"

#include <csignal>

#include <unistd.h>

GroupLeaderProcess::GroupLeaderProcess(QObject *parent) : QProcess(parent)
{
}

bool GroupLeaderProcess::signalGroup(int number) const
{
    // processId() is 0 when nothing runs, and kill() with 0 would signal the test's own group.
    const pid_t leader = pid_t(processId());
    return leadsGroup && leader > 0 && ::kill(-leader, number) == 0;
}

void GroupLeaderProcess::setupChildProcess()
{
    // Between fork and exec: only async-signal-safe calls.
    if (leadsGroup)
        setpgid(0, 0);
}
