/*
 * Drives dfu-programmer for EEPROM dumps and writes, choosing between two command syntaxes.
 * detectVersion() must succeed before dumpEeprom() or flashEeprom(), because it sets the flag both
 * use to pick their arguments; until then the old syntax applies. Each call runs the program once
 * through FlasherRun and hands back its result unjudged.
 */
#include "dfuprogrammer.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const int VersionTimeoutMs = 10000;

} // namespace

DfuProgrammer::DfuProgrammer()
    : m_program(QStandardPaths::findExecutable(QStringLiteral("dfu-programmer")))
{
}

bool DfuProgrammer::detectVersion(QString *error)
{
    // 0.6.1 prints its version on standard error and exits with 1, so both streams count.
    const Run result = FlasherRun::run(m_program, {QStringLiteral("--version")}, QByteArray(), VersionTimeoutMs);
    // The exit code is not tested here, only whether the program started; the text decides the
    // rest.
    if (!result.started) {
        *error = QStringLiteral("cannot run %1").arg(m_program);
        return false;
    }
    const QString text = QString::fromLocal8Bit(result.out + '\n' + result.err);
    const QRegularExpression pattern(QStringLiteral("dfu-programmer\\s+(\\d+)\\.(\\d+)(\\.\\d+)?"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        *error = QStringLiteral("cannot tell the version of %1 from: %2")
                     .arg(m_program, text.trimmed());
        return false;
    }
    // The whole match is "dfu-programmer 0.6.1", so its last space-separated part is the version.
    m_version = match.captured(0).section(QLatin1Char(' '), -1);
    const int major = match.captured(1).toInt();
    const int minor = match.captured(2).toInt();
    // 0.6.1 gives major 0 and minor 6, the old syntax; 0.7.0 passes by its minor number and 1.0 by
    // its major.
    m_newSyntax = major > 0 || minor >= 7;
    return true;
}

QString DfuProgrammer::target(const QString &chip, int bus, int address)
{
    return QStringLiteral("%1:%2,%3").arg(chip).arg(bus).arg(address);
}

DfuProgrammer::Run DfuProgrammer::dumpEeprom(const QString &target) const
{
    // --force keeps blank pages, so the dump starts at address 0 and has the full size.
    const QStringList arguments = m_newSyntax
        ? QStringList{target, QStringLiteral("read"), QStringLiteral("--eeprom"),
                      QStringLiteral("--bin"), QStringLiteral("--force")}
        : QStringList{target, QStringLiteral("dump-eeprom")};
    return FlasherRun::run(m_program, arguments, QByteArray(), FlasherRun::TimeoutMs);
}

DfuProgrammer::Run DfuProgrammer::flashEeprom(const QString &target, const QByteArray &hex) const
{
    // STDIN in place of a file name makes dfu-programmer read the HEX from its standard input,
    // where FlasherRun writes it.
    const QStringList arguments = m_newSyntax
        ? QStringList{target, QStringLiteral("flash"), QStringLiteral("--eeprom"),
                      QStringLiteral("--force"), QStringLiteral("STDIN")}
        : QStringList{target, QStringLiteral("flash-eeprom"), QStringLiteral("STDIN")};
    return FlasherRun::run(m_program, arguments, hex, FlasherRun::TimeoutMs);
}
