#ifndef DFUTOOL_H
#define DFUTOOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class DfuProgrammer;

// The flashing tool's two command lines: read the EEPROM as Intel HEX, or write Intel HEX to it.
class DfuTool
{
public:
    enum ExitCode { Ok = 0, Failed = 1, BadCommandLine = 2, NoDfuProgrammer = 3 };

    // arguments as given to the program, without the program name.
    int run(const QStringList &arguments);

private:
    int read(DfuProgrammer &dfu, const QString &chip);
    int write(DfuProgrammer &dfu, const QString &chip);
    // Passes dfu-programmer's error text on; returns its exit code, or Failed.
    int failed(const QByteArray &errorText, int exitCode);
    static QString usage();
};

#endif // DFUTOOL_H
