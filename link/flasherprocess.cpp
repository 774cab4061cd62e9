#include "flasherprocess.h"

#include <unistd.h>

FlasherProcess::FlasherProcess(QObject *parent) : QProcess(parent)
{
}

void FlasherProcess::setupChildProcess()
{
    // Between fork and exec: only async-signal-safe calls.
    // A program that dies mid-write leaves its tool running to finish the write: a half-written modem is worse.
    setpgid(0, 0);
}
