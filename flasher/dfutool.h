#ifndef DFUTOOL_H
#define DFUTOOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "flasherrun.h"

// The flashing tool's two command lines: read the EEPROM as Intel HEX, or write Intel HEX to it,
// optionally on the one modem at a named bus place. XMEGA chips are served by avrdude (flip2),
// the other chips by dfu-programmer.
class DfuTool
{
public:
    enum ExitCode { Ok = 0, Failed = 1, BadCommandLine = 2, NoFlasher = 3, NoBootloader = 4, Unplugged = 5 };

    // arguments as given to the program, without the program name.
    int run(const QStringList &arguments);

private:
    int withDfuProgrammer(const QString &chip, bool isRead);
    int withAvrdude(const QString &chip, const QString &port, bool isRead);
    // Prints the first size bytes of image as the read's Intel HEX.
    int printImage(const char *image, int size);
    // Prints the success ending of a write whose flasher exited 0 after verifying.
    int writeSucceeded(const QString &chip, const QByteArray &hex, const FlasherRun &run);
    // Passes the flasher's error text on (its last lines); returns its exit code, or Failed, or
    // Unplugged when the named place lost the chip's bootloader during the run.
    int failed(const QString &flasher, const QString &chip, const FlasherRun &run);
    // Whether the named place still holds chip's bootloader; true when the bus cannot be listed.
    bool placeHolds(const QString &chip) const;
    // Says that the named place holds no bootloader of chip; returns Unplugged.
    int unplugged(const QString &chip) const;
    static QByteArray readInput();
    static QString usage();

    // The place named on the command line, "usb:BBB:DDD"; empty when none was.
    QString m_place;
    int m_bus = 0;
    int m_address = 0;
};

#endif // DFUTOOL_H
