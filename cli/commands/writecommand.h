#ifndef WRITECOMMAND_H
#define WRITECOMMAND_H

#include <memory>

#include "cli/modemcommand.h"

class ValuePrinter;

// setupdevice-tool write: a parameter file's values into the plugged modem, backed up before and read
// back after; with --each into one modem after another until interrupted.
class WriteCommand : public ModemCommand
{
    Q_OBJECT
public:
    WriteCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);
    ~WriteCommand() override;

protected:
    int refuseEarly(const CommandLine &line) override;
    int runWithModems(const CommandLine &line, ModelCatalog &catalog) override;

private:
    // Writes the file's values to the attached modem, reads back and compares; one result line.
    bool provision(ModemSession &modems, Device *modem, const CommandLine &line, const ValuePrinter &print);

    std::unique_ptr<ModelCatalog> fileCatalog;
    Device *fileModel = nullptr;
};

#endif // WRITECOMMAND_H
