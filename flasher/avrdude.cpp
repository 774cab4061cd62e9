/*
 * Builds one avrdude command line per EEPROM read or write and runs it through FlasherRun. The two
 * operations share run() and differ in the -U text and the input bytes. The program path is looked
 * up once, at construction, so isInstalled() should be asked before either call.
 */
#include "avrdude.h"

#include <QStandardPaths>

Avrdude::Avrdude() : m_program(QStandardPaths::findExecutable(QStringLiteral("avrdude"))) {}

QString Avrdude::partName(const QString &chip)
{
    QString part = chip.toLower();
    // The prefix is seven letters long, so mid(7) keeps what follows it; other names are just
    // lowercased.
    if (part.startsWith(QLatin1String("atxmega")))
        part = QLatin1Char('x') + part.mid(7);
    return part;
}

FlasherRun Avrdude::readEeprom(const QString &chip, const QString &port) const
{
    // In -U, "-" stands for standard output on a read and standard input on a write; "i" is Intel
    // HEX.
    return run(chip, port, QStringLiteral("eeprom:r:-:i"), QByteArray());
}

FlasherRun Avrdude::writeEeprom(const QString &chip, const QString &port, const QByteArray &hex) const
{
    return run(chip, port, QStringLiteral("eeprom:w:-:i"), hex);
}

FlasherRun Avrdude::run(const QString &chip, const QString &port, const QString &operation,
                        const QByteArray &input) const
{
    // -P usb:BBB:DDD names one device and skips the product id check, where avrdude and the
    // DFU target table differ for four chips.
    const QStringList arguments{QStringLiteral("-qq"), QStringLiteral("-c"), QStringLiteral("flip2"),
                                QStringLiteral("-p"), partName(chip), QStringLiteral("-P"), port,
                                QStringLiteral("-U"), operation};
    return FlasherRun::run(m_program, arguments, input, FlasherRun::TimeoutMs);
}
