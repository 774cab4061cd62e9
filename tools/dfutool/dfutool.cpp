/*
 * Checks the command line, the chip and the installed dfu-programmer, then moves an EEPROM image
 * between that program and the standard streams. run() makes the checks in order, from the
 * cheapest to those that start a program or look at the bus, and hands over to read() or write().
 * Stdout carries the program's data, while stderr carries messages and the closing success line.
 * The exit code tells the calling program which kind of check failed, or passes on
 * dfu-programmer's own code.
 */
#include "dfutool.h"

#include <cstdio>

#include <QFile>
#include <QVector>

#include "dfuprogrammer.h"
#include "link/dfutarget.h"
#include "link/hexcodec.h"
#include "usbbus.h"

namespace {

// Bytes per data record printed by a read.
const int RecordSize = 32;
// deviceType of the XMEGA rows of the DFU target table.
const qint32 XmegaFamily = 8;

void printErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

// Takes bytes as dfu-programmer gave them, with no conversion that could alter text in another
// encoding.
void printErrRaw(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

// Stdout to a pipe is buffered in full, so the flush is what hands the data over before any later
// text on stderr.
void printOut(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

QString message(const QString &text)
{
    return QStringLiteral("dfutool: %1\n").arg(text);
}

// Number of image bytes that the records of hex set.
int coveredBytes(const QString &hex)
{
    // The records are laid over an image of 00 and one of FF. A byte set by a record is equal in
    // both, an unset one stays 00 against FF, so one 32-byte record counts 32 whatever its values
    // are.
    QByteArray low(ImageSize, '\0');
    QByteArray high(ImageSize, '\xFF');
    hexToImage(hex, low.data(), -ImageSize);
    hexToImage(hex, high.data(), -ImageSize);
    int count = 0;
    for (int i = 0; i < ImageSize; ++i) {
        if (low.at(i) == high.at(i))
            ++count;
    }
    return count;
}

} // namespace

int DfuTool::run(const QStringList &arguments)
{
    // The size is compared first, so the at() calls stay within the list. The first argument is
    // accepted unseen.
    const bool isRead = arguments.size() == 4 && arguments.at(2) == QLatin1String("read")
        && arguments.at(3) == QLatin1String("--eeprom");
    const bool isWrite = arguments.size() == 6 && arguments.at(2) == QLatin1String("flash")
        && arguments.at(3) == QLatin1String("--eeprom") && arguments.at(4) == QLatin1String("--force")
        && arguments.at(5) == QLatin1String("STDIN");
    if (!isRead && !isWrite) {
        printErr(message(QStringLiteral("unknown command line: %1").arg(arguments.join(' '))) + usage());
        return BadCommandLine;
    }
    const QString chip = arguments.at(1);
    // The table is indexed with this result further on, also in read() and write(), so a name
    // without a row has to stop here.
    if (dfuTargetIndex(chip) < 0) {
        printErr(message(QStringLiteral("unknown chip \"%1\"").arg(chip)));
        return BadCommandLine;
    }

    DfuProgrammer dfu;
    if (!dfu.isInstalled()) {
        printErr(message(QStringLiteral(
            "dfu-programmer not found on PATH; install it (Debian package dfu-programmer).")));
        return NoDfuProgrammer;
    }
    QString error;
    if (!dfu.detectVersion(&error)) {
        printErr(message(error));
        return Failed;
    }

    QVector<UsbBus::Id> devices;
    QString used = chip;
    // A bus that cannot be listed is no error: the requested chip is then used as given.
    // chooseChip() returns either that chip or a name from the table, so the row lookups below
    // still succeed.
    if (UsbBus::list(&devices)) {
        QString note;
        used = UsbBus::chooseChip(chip, devices, &note);
        if (!note.isEmpty())
            printErr(message(note));
    }
    // Before 0.7 an XMEGA's EEPROM commands select its flash: a dump is firmware, a flash overwrites it.
    if (!dfu.hasNewSyntax() && dfuTargets[dfuTargetIndex(used)].deviceType == XmegaFamily) {
        printErr(message(QStringLiteral("dfu-programmer %1 reaches the flash memory of XMEGA chips in place "
                                        "of their EEPROM; the EEPROM of %2 needs dfu-programmer 0.7 or later.")
                             .arg(dfu.version(), used)));
        return Failed;
    }
    return isRead ? read(dfu, used) : write(dfu, used);
}

int DfuTool::read(DfuProgrammer &dfu, const QString &chip)
{
    const DfuTarget &target = dfuTargets[dfuTargetIndex(chip)];
    // The calling program keeps a 2048-byte image; more is never asked for.
    const int size = qMin(int(target.eepromMemorySize), ImageSize);
    if (size == 0) {
        printErr(message(QStringLiteral("%1 has no EEPROM.").arg(chip)));
        return Failed;
    }

    const DfuProgrammer::Run run = dfu.dumpEeprom(chip);
    if (!run.succeeded)
        return failed(run.err, run.exitCode);
    // The loop below takes size bytes from the dump, so a shorter one would be read past its end.
    // A longer dump is accepted and cut to size.
    if (run.out.size() < size) {
        printErrRaw(run.err);
        printErr(message(QStringLiteral("dfu-programmer %1 gave %2 bytes of EEPROM, %3 expected.")
                             .arg(dfu.version())
                             .arg(run.out.size())
                             .arg(size)));
        return Failed;
    }
    printErrRaw(run.err);

    QStringList lines;
    // The last record shrinks when size is no multiple of 32; 512 bytes give 16 full records. The
    // join puts line feeds between lines, so the end record brings its own.
    for (int address = 0; address < size; address += RecordSize)
        lines << imageToHex(address, qMin(RecordSize, size - address), run.out.constData());
    lines << QStringLiteral(":00000001FF\n");
    printOut(lines.join(QLatin1Char('\n')).toLatin1());
    return Ok;
}

int DfuTool::write(DfuProgrammer &dfu, const QString &chip)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        printErr(message(QStringLiteral("cannot read standard input.")));
        return Failed;
    }
    QByteArray hex = input.readAll();
    // dfu-programmer rejects a last line without its line feed.
    if (!hex.endsWith('\n'))
        hex.append('\n');

    const DfuProgrammer::Run run = dfu.flashEeprom(chip, hex);
    if (!run.succeeded)
        return failed(run.err, run.exitCode);

    const DfuTarget &target = dfuTargets[dfuTargetIndex(chip)];
    // Goes out before the success line, so a caller that stops waiting at that line finds this
    // output already flushed.
    printOut(run.out);
    printErrRaw(run.err);
    // The success ending the calling program waits for: all the given bytes were written.
    printErr(QStringLiteral("0x%1 bytes written into 0x%2 bytes memory (100.00%).\r\n")
                 .arg(coveredBytes(QString::fromLatin1(hex)), 4, 16, QLatin1Char('0'))
                 .arg(target.eepromMemorySize, 4, 16, QLatin1Char('0')));
    return Ok;
}

int DfuTool::failed(const QByteArray &errorText, int exitCode)
{
    if (errorText.trimmed().isEmpty())
        printErr(message(QStringLiteral("dfu-programmer failed with exit code %1.").arg(exitCode)));
    else
        printErrRaw(errorText);
    // Zero or a negative code would not read as a failure of its own, so both become Failed; a
    // code of 3 stays 3.
    return exitCode > 0 ? exitCode : Failed;
}

QString DfuTool::usage()
{
    return QStringLiteral("usage: dfutool <ignored> <chip> read --eeprom\n"
                          "       dfutool <ignored> <chip> flash --eeprom --force STDIN\n");
}
