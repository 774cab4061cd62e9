#ifndef GROUPLEADERPROCESS_H
#define GROUPLEADERPROCESS_H

#include <QProcess>

// A process that may be started as a shell starts a command: the leader of a process group of its own,
// which the terminal's Ctrl+C reaches as a whole, every child that stayed in the group with it.
class GroupLeaderProcess : public QProcess
{
    Q_OBJECT
public:
    explicit GroupLeaderProcess(QObject *parent = nullptr);

    // Later starts lead a group of their own; off, the process stays in the test's group, as QProcess starts it.
    void setLeadsGroup(bool leads) { leadsGroup = leads; }
    // Sends the signal to every process of the group, as the terminal sends Ctrl+C; false when it could not.
    bool signalGroup(int number) const;

protected:
    void setupChildProcess() override;

private:
    bool leadsGroup = false;
};

#endif // GROUPLEADERPROCESS_H
