#ifndef SHOWCOMMAND_H
#define SHOWCOMMAND_H

#include "cli/command.h"

// setupdevice-tool show: a parameter file's model and every value as the program loads it.
class ShowCommand : public Command
{
    Q_OBJECT
public:
    ShowCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    int run(const CommandLine &line) override;
};

#endif // SHOWCOMMAND_H
