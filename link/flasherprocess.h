#ifndef FLASHERPROCESS_H
#define FLASHERPROCESS_H

#include <QProcess>

// A flashing tool's process, in a process group of its own: the terminal's Ctrl+C, which goes to the whole
// foreground group, reaches the program and not a write in progress. The tool's own flashers share its group.
class FlasherProcess : public QProcess
{
    Q_OBJECT
public:
    explicit FlasherProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;
};

#endif // FLASHERPROCESS_H
