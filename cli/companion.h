#ifndef COMPANION_H
#define COMPANION_H

#include <QList>
#include <QObject>
#include <QStringList>

class Command;
class QTextStream;

// setupdevice-tool: the program's description file, parameter files and modems on the command line.
// Reads the line, hands it to its command and builds the usage from the commands.
class Companion : public QObject
{
    Q_OBJECT
public:
    Companion(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    // arguments without the program name.
    int run(const QStringList &arguments);
    QString usage() const;

public slots:
    // Ends the station mode, or a wait for a modem, at the next chance.
    void interrupt();

private:
    Command *command(const QString &name) const;
    int fail(const QString &text);

    QTextStream &out;
    QTextStream &err;
    // In the usage's order.
    QList<Command *> commands;
    Command *running = nullptr;
};

#endif // COMPANION_H
