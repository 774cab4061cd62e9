#ifndef AVRDUDE_H
#define AVRDUDE_H

#include <QByteArray>
#include <QString>

#include "flasherrun.h"

// Runs Debian's avrdude found on PATH with its flip2 programmer (Atmel FLIP v2, XMEGA bootloaders):
// it selects the EEPROM unit before every page, never erases and verifies what it wrote.
class Avrdude
{
public:
    Avrdude();

    bool isInstalled() const { return !m_program.isEmpty(); }
    // avrdude's part name of an XMEGA chip of the DFU target table: atxmega32a4u -> x32a4u.
    static QString partName(const QString &chip);

    // Intel HEX of the EEPROM on the run's standard output; port is "usb:BBB:DDD".
    FlasherRun readEeprom(const QString &chip, const QString &port) const;
    // Intel HEX handed over on standard input; success is exit code 0 after verifying.
    FlasherRun writeEeprom(const QString &chip, const QString &port, const QByteArray &hex) const;

private:
    FlasherRun run(const QString &chip, const QString &port, const QString &operation,
                   const QByteArray &input) const;

    QString m_program;
};

#endif // AVRDUDE_H
