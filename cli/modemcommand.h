#ifndef MODEMCOMMAND_H
#define MODEMCOMMAND_H

#include <functional>

#include "command.h"

class BusModems;
class ModemSession;

// A command on the plugged modems: it starts once the description file is read and the program's
// switch lets it read modems, and stops its waits when interrupted.
class ModemCommand : public Command
{
    Q_OBJECT
public:
    using Command::Command;

    int run(const CommandLine &line) final;
    void interrupt() override;

protected:
    // The command's checks of its own files before any modem is looked for; Fine to go on.
    virtual int refuseEarly(const CommandLine &line);
    // The command's run, with the models of the description file in catalog.
    virtual int runWithModems(const CommandLine &line, ModelCatalog &catalog) = 0;

    // Waits for a modem as the program would see it; null after printing why there is none.
    Device *waitForModem(ModemSession &modems, const CommandLine &line);
    // Serves one modem after another until interrupted, counting what serve() did; who names the loop.
    void serveEachModem(ModemSession &modems, const QString &who, const std::function<bool(Device *)> &serve,
                        int &done, int &failed);
    // Where a file of the workspace is, as the user should read it.
    static QString workspacePath(const QString &path, const CommandLine &line);

    bool interrupted = false;
    // The waits in progress, ended by interrupt().
    ModemSession *session = nullptr;
    BusModems *busModems = nullptr;
};

#endif // MODEMCOMMAND_H
