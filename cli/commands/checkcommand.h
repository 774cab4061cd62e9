#ifndef CHECKCOMMAND_H
#define CHECKCOMMAND_H

#include "cli/command.h"

// setupdevice-tool check: what the program would silently accept or fail on in a description file.
class CheckCommand : public Command
{
    Q_OBJECT
public:
    CheckCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    int run(const CommandLine &line) override;
};

#endif // CHECKCOMMAND_H
