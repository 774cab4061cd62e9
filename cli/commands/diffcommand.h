#ifndef DIFFCOMMAND_H
#define DIFFCOMMAND_H

#include "cli/command.h"

class ValuePrinter;

// setupdevice-tool diff: the values that differ between two parameter files, or between the cells of a
// values table and what a write of a parameter file leaves in a modem.
class DiffCommand : public Command
{
    Q_OBJECT
public:
    DiffCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    int run(const CommandLine &line) override;

private:
    int diffFiles(const CommandLine &line, const QString &pathA, const QString &pathB, ValuePrinter &print);
    int diffTable(const CommandLine &line, const QString &tablePath, const QString &filePath, ValuePrinter &print);
};

#endif // DIFFCOMMAND_H
