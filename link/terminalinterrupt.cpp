#include "terminalinterrupt.h"

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

const int Caught[] = {SIGINT, SIGTERM};
int signalPair[2] = {-1, -1};

// Only a write to the socket is safe here; the event loop takes it from there.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = write(signalPair[1], &byte, 1);
    (void)ignored;
}

} // namespace

TerminalInterrupt::TerminalInterrupt(QObject *parent) : QObject(parent)
{
    if (signalPair[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, signalPair) != 0)
        return;
    // A burst of signals never blocks the handler: the bytes past a full buffer are lost, not waited for.
    fcntl(signalPair[1], F_SETFL, fcntl(signalPair[1], F_GETFL) | O_NONBLOCK);
    notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminalInterrupt::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : Caught)
        sigaction(number, &action, nullptr);
}

TerminalInterrupt::~TerminalInterrupt()
{
    if (!notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : Caught)
        sigaction(number, &action, nullptr);
    delete notifier;
    close(signalPair[0]);
    close(signalPair[1]);
    signalPair[0] = signalPair[1] = -1;
}

void TerminalInterrupt::onReadable()
{
    char byte;
    if (read(signalPair[0], &byte, 1) > 0)
        emit received();
}
