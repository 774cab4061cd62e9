#ifndef DIFFMODEMCOMMAND_H
#define DIFFMODEMCOMMAND_H

#include <memory>

#include "cli/modemcommand.h"

// setupdevice-tool diff-modem: what a write of a parameter file would change on the plugged modem.
class DiffModemCommand : public ModemCommand
{
    Q_OBJECT
public:
    DiffModemCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);
    ~DiffModemCommand() override;

protected:
    int refuseEarly(const CommandLine &line) override;
    int runWithModems(const CommandLine &line, ModelCatalog &catalog) override;

private:
    // The file's own models, and its model in them.
    std::unique_ptr<ModelCatalog> fileCatalog;
    Device *fileModel = nullptr;
};

#endif // DIFFMODEMCOMMAND_H
