#ifndef TERMINALINTERRUPT_H
#define TERMINALINTERRUPT_H

#include <QObject>

class QSocketNotifier;

// The terminal's Ctrl+C (SIGINT) and a polite kill (SIGTERM), caught for as long as this lives and told on
// the event loop by received(), once per signal. One in a process.
class TerminalInterrupt : public QObject
{
    Q_OBJECT
public:
    explicit TerminalInterrupt(QObject *parent = nullptr);
    ~TerminalInterrupt() override;

    // False when the signals could not be caught: they act as they would without this.
    bool isCatching() const { return notifier != nullptr; }

signals:
    void received();

private:
    void onReadable();

    QSocketNotifier *notifier = nullptr;
};

#endif // TERMINALINTERRUPT_H
