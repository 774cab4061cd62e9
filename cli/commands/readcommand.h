#ifndef READCOMMAND_H
#define READCOMMAND_H

#include "cli/modemcommand.h"

class FleetTable;
class ValuePrinter;

// setupdevice-tool read: the plugged modem's values printed, saved as a parameter file, or added as a
// row of a fleet table, for one modem or each one plugged until interrupted.
class ReadCommand : public ModemCommand
{
    Q_OBJECT
public:
    ReadCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

protected:
    int refuseEarly(const CommandLine &line) override;
    int runWithModems(const CommandLine &line, ModelCatalog &catalog) override;

private:
    int readModem(const CommandLine &line, ModelCatalog &catalog, ValuePrinter &print);
    int readFleet(const CommandLine &line, ModelCatalog &catalog, ValuePrinter &print);
    // Appends the modem's row to the fleet table; one result line.
    bool addFleetRow(FleetTable &fleet, const ModelCatalog &catalog, const QString &place, Device *modem,
                     ValuePrinter &print, bool showSecrets);
};

#endif // READCOMMAND_H
