#ifndef CHILDRUN_H
#define CHILDRUN_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// How a child process ended: its exit code and what it printed.
struct ChildRun
{
    // -1 when it did not start, crashed or outlived the wait.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program to its end with input on its stdin; an environment or folder given replaces the test's own.
ChildRun runChild(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray(),
                  const QProcessEnvironment &environment = QProcessEnvironment(),
                  const QString &workDir = QString());

#endif // CHILDRUN_H
