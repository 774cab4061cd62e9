#ifndef DFUPROGRAMMER_H
#define DFUPROGRAMMER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "flasherrun.h"

// Runs Debian's dfu-programmer found on PATH, in the syntax of its installed version.
class DfuProgrammer
{
public:
    using Run = FlasherRun;

    DfuProgrammer();

    bool isInstalled() const { return !m_program.isEmpty(); }
    // Learns the syntax from "dfu-programmer --version"; false with a reason when it cannot.
    bool detectVersion(QString *error);
    QString version() const { return m_version; }
    // 0.7 and later: read/flash with options in place of dump-eeprom/flash-eeprom.
    bool hasNewSyntax() const { return m_newSyntax; }

    // dfu-programmer's target naming one device: "atmega32u4:1,5" opens only bus 1, address 5.
    static QString target(const QString &chip, int bus, int address);

    // Raw EEPROM bytes on the run's standard output; target is a chip, or target()'s text.
    Run dumpEeprom(const QString &target) const;
    // Intel HEX handed over on standard input.
    Run flashEeprom(const QString &target, const QByteArray &hex) const;

private:
    QString m_program;
    QString m_version;
    bool m_newSyntax = false;
};

#endif // DFUPROGRAMMER_H
