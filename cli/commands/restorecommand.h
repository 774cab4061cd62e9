#ifndef RESTORECOMMAND_H
#define RESTORECOMMAND_H

#include "cli/modemcommand.h"

struct ImageComparison;
class ValuePrinter;

// setupdevice-tool restore: a backup back into its own modem, whole, once the technician agrees.
class RestoreCommand : public ModemCommand
{
    Q_OBJECT
public:
    RestoreCommand(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

protected:
    int runWithModems(const CommandLine &line, ModelCatalog &catalog) override;

private:
    // Whether the user at the terminal agrees to question.
    bool confirmed(const QString &question);
    void printImageChanges(const ImageComparison &comparison, ValuePrinter &print);
};

#endif // RESTORECOMMAND_H
