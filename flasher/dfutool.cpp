/*
 * Carries out one EEPROM read or write from the command line and turns the outcome into an exit
 * code. run() checks the arguments, settles which chip and USB device are meant, then hands over
 * to withAvrdude() for XMEGA chips or withDfuProgrammer() for the others. Both end in printImage()
 * or writeSucceeded() on success and in failed() otherwise. Image data goes to standard output,
 * messages to standard error. The place parsed by run() stays in the object, so that a later
 * failure can be checked against the bus again.
 */
#include "dfutool.h"

#include <cstdio>

#include <QFile>
#include <QVector>

#include "avrdude.h"
#include "dfuprogrammer.h"
#include "model/dfutarget.h"
#include "model/hexcodec.h"
#include "usbbus.h"

namespace {

// Bytes per data record printed by a read.
const int RecordSize = 32;
// deviceType of the XMEGA rows of the DFU target table.
const qint32 XmegaFamily = 8;
// A refused page makes avrdude retry byte by byte, thousands of lines: the end tells why.
const int ErrorLinesKept = 10;

void printErr(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

// Passes a flasher's own bytes on without decoding them, so text in another encoding is not
// altered.
void printErrRaw(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

void printOut(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

QString message(const QString &text)
{
    return QStringLiteral("dfutool: %1\n").arg(text);
}

// The chip must be in the target table: its index is used unchecked, which holds because run()
// turns unknown chips away first.
QString bootloaderName(const QString &chip)
{
    return QStringLiteral("%1 bootloader (03eb:%2)")
        .arg(chip)
        .arg(dfuTargets[dfuTargetIndex(chip)].productId, 4, 16, QLatin1Char('0'));
}

// Number of image bytes that the records of hex set.
int coveredBytes(const QString &hex)
{
    // The same records are laid over a zero-filled and an 0xFF-filled image. A byte set by a
    // record is equal in both, while an untouched one stays 0x00 against 0xFF. Data bytes that are
    // themselves 0x00 or 0xFF are therefore counted too: one record of 32 bytes gives 32, whatever
    // it holds.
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

// The EEPROM bytes a read hands back: the calling program keeps a 2048-byte image.
int readSize(const QString &chip)
{
    // Gives 0 for a chip without EEPROM, which run() relies on to refuse it.
    return qMin(int(dfuTargets[dfuTargetIndex(chip)].eepromMemorySize), ImageSize);
}

} // namespace

int DfuTool::run(const QStringList &arguments)
{
    // A copy is edited so that the error message can still quote the arguments as given.
    QStringList command = arguments;
    // An optional last argument names the one modem to act on.
    if (!command.isEmpty() && UsbBus::parsePort(command.last(), &m_bus, &m_address))
        m_place = command.takeLast();
    // The size is compared first, so at() stays within the list. The first argument is accepted
    // whatever it is.
    const bool isRead = command.size() == 4 && command.at(2) == QLatin1String("read")
        && command.at(3) == QLatin1String("--eeprom");
    const bool isWrite = command.size() == 6 && command.at(2) == QLatin1String("flash")
        && command.at(3) == QLatin1String("--eeprom") && command.at(4) == QLatin1String("--force")
        && command.at(5) == QLatin1String("STDIN");
    if (!isRead && !isWrite) {
        printErr(message(QStringLiteral("unknown command line: %1").arg(arguments.join(' '))) + usage());
        return BadCommandLine;
    }
    const QString chip = command.at(1);
    // This check has to precede every use of the target table, since an index of -1 would read
    // outside it.
    if (dfuTargetIndex(chip) < 0) {
        printErr(message(QStringLiteral("unknown chip \"%1\"").arg(chip)));
        return BadCommandLine;
    }

    QVector<UsbBus::Device> devices;
    const bool listed = UsbBus::list(&devices);
    // Stays the named chip unless a read without a place settles on another one below.
    QString used = chip;
    const UsbBus::Device *device = nullptr;
    if (!m_place.isEmpty()) {
        // A named place is the only device acted on: no other bootloader stands in for it.
        if (!listed) {
            printErr(message(QStringLiteral("cannot list the USB bus through libusb to find the %1 at %2.")
                                 .arg(bootloaderName(chip), m_place)));
            return Failed;
        }
        // The pointer leads into devices, so that list must stay unchanged until the port has been
        // taken from it.
        device = UsbBus::at(m_bus, m_address, devices);
        if (!device || !UsbBus::carries(*device, chip))
            return unplugged(chip);
    } else if (listed) {
        // The chip named is the chip used, except for a read where the program named no better chip.
        if (isRead) {
            QString note;
            // Called for reads alone: a write to a chip other than the one named would change the
            // wrong modem.
            used = UsbBus::chooseChipToRead(chip, devices, &note);
            if (!note.isEmpty())
                printErr(message(note));
        }
        // Without a place, the first device on the bus that carries the chip's ids is taken.
        device = UsbBus::find(used, devices);
        if (!device) {
            printErr(message(isRead ? QStringLiteral("no %1 on the USB bus.").arg(bootloaderName(used))
                                    : QStringLiteral("no %1 on the USB bus; a write goes to the chip named only.")
                                          .arg(bootloaderName(used))));
            return NoBootloader;
        }
    }
    if (readSize(used) == 0) {
        printErr(message(QStringLiteral("%1 has no EEPROM.").arg(used)));
        return Failed;
    }
    // dfu-programmer can look for the chip by itself, so this path goes on even when the bus could
    // not be listed and no place was named.
    if (dfuTargets[dfuTargetIndex(used)].deviceType != XmegaFamily)
        return withDfuProgrammer(used, isRead);
    // avrdude needs a port, which comes from the listed device. Past this check device is not
    // null, because each listed branch above returned when it found none.
    if (!listed) {
        printErr(message(QStringLiteral("cannot list the USB bus through libusb to find the %1.")
                             .arg(bootloaderName(used))));
        return Failed;
    }
    return withAvrdude(used, UsbBus::port(*device), isRead);
}

int DfuTool::withDfuProgrammer(const QString &chip, bool isRead)
{
    DfuProgrammer dfu;
    if (!dfu.isInstalled()) {
        printErr(message(QStringLiteral(
            "dfu-programmer not found on PATH; install it (Debian package dfu-programmer).")));
        return NoFlasher;
    }
    QString error;
    // The version has to be known before the first command, as it decides the syntax of both the
    // dump and the flash.
    if (!dfu.detectVersion(&error)) {
        printErr(message(error));
        return Failed;
    }
    // With a place named, dfu-programmer opens that device only.
    const QString target = m_place.isEmpty() ? chip : DfuProgrammer::target(chip, m_bus, m_address);
    if (isRead) {
        const FlasherRun run = dfu.dumpEeprom(target);
        if (!run.succeeded)
            return failed(QStringLiteral("dfu-programmer"), chip, run);
        // A dump shorter than this is an error, since printImage() would read past its end. A
        // longer one is cut: with a size of 1024, the first 1024 bytes are printed.
        const int size = readSize(chip);
        printErrRaw(run.err);
        if (run.out.size() < size) {
            printErr(message(QStringLiteral("dfu-programmer %1 gave %2 bytes of EEPROM, %3 expected.")
                                 .arg(dfu.version())
                                 .arg(run.out.size())
                                 .arg(size)));
            return Failed;
        }
        return printImage(run.out.constData(), size);
    }
    // Standard input is read only once the flasher is known to be usable, so earlier errors return
    // without waiting for the caller's data.
    const QByteArray hex = readInput();
    const FlasherRun run = dfu.flashEeprom(target, hex);
    if (!run.succeeded)
        return failed(QStringLiteral("dfu-programmer"), chip, run);
    return writeSucceeded(chip, hex, run);
}

int DfuTool::withAvrdude(const QString &chip, const QString &port, bool isRead)
{
    Avrdude avrdude;
    if (!avrdude.isInstalled()) {
        printErr(message(QStringLiteral("avrdude not found on PATH; the EEPROM of XMEGA chips such as %1 "
                                        "is read and written through avrdude: install it (Debian package avrdude).")
                             .arg(chip)));
        return NoFlasher;
    }
    if (isRead) {
        const FlasherRun run = avrdude.readEeprom(chip, port);
        if (!run.succeeded)
            return failed(QStringLiteral("avrdude"), chip, run);
        printErrRaw(run.err);
        // avrdude leaves out trailing blank bytes: what no record covers is 0xFF.
        QByteArray image(ImageSize, '\xFF');
        // Records are laid over the blank image by address, so gaps between them stay 0xFF as
        // well.
        hexToImage(QString::fromLatin1(run.out), image.data(), ImageSize);
        // The image has ImageSize bytes and readSize() never exceeds that, so no length check is
        // needed here.
        return printImage(image.constData(), readSize(chip));
    }
    const QByteArray hex = readInput();
    const FlasherRun run = avrdude.writeEeprom(chip, port, hex);
    if (!run.succeeded)
        return failed(QStringLiteral("avrdude"), chip, run);
    return writeSucceeded(chip, hex, run);
}

int DfuTool::printImage(const char *image, int size)
{
    QStringList lines;
    // The last record is shortened when size is no multiple of RecordSize: 40 bytes would give
    // records of 32 and 8.
    for (int address = 0; address < size; address += RecordSize)
        lines << imageToHex(address, qMin(RecordSize, size - address), image);
    // The end-of-file record closes the HEX. It brings its own line feed because join() puts one
    // between the lines but none after the last.
    lines << QStringLiteral(":00000001FF\n");
    printOut(lines.join(QLatin1Char('\n')).toLatin1());
    return Ok;
}

int DfuTool::writeSucceeded(const QString &chip, const QByteArray &hex, const FlasherRun &run)
{
    // The flasher's output is passed on first, so that the success line below comes last on
    // standard error.
    printOut(run.out);
    printErrRaw(run.err);
    // The success ending the calling program waits for: all the given bytes were written.
    printErr(QStringLiteral("0x%1 bytes written into 0x%2 bytes memory (100.00%).\r\n")
                 .arg(coveredBytes(QString::fromLatin1(hex)), 4, 16, QLatin1Char('0'))
                 .arg(dfuTargets[dfuTargetIndex(chip)].eepromMemorySize, 4, 16, QLatin1Char('0')));
    return Ok;
}

int DfuTool::failed(const QString &flasher, const QString &chip, const FlasherRun &run)
{
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    // Splitting an empty text still gives one empty line, so the text itself is tested and not the
    // number of lines. A flasher that never started ends up here with exit code -1.
    if (run.err.trimmed().isEmpty()) {
        printErr(message(QStringLiteral("%1 failed with exit code %2.").arg(flasher).arg(run.exitCode)));
    } else if (lines.size() > ErrorLinesKept) {
        printErr(message(QStringLiteral("%1 failed; the last %2 of its %3 lines:")
                             .arg(flasher).arg(ErrorLinesKept).arg(lines.size())));
        // With 12 lines, mid(2) keeps the third to the twelfth.
        printErrRaw(lines.mid(lines.size() - ErrorLinesKept).join('\n') + '\n');
    } else {
        printErrRaw(run.err);
    }
    // A modem pulled out during the run: the flasher's own words first, then why.
    if (!m_place.isEmpty() && !placeHolds(chip))
        return unplugged(chip);
    // A run that did not start or timed out keeps exit code -1, which becomes Failed; a flasher's
    // code such as 5 is returned as it is.
    return run.exitCode > 0 ? run.exitCode : Failed;
}

bool DfuTool::placeHolds(const QString &chip) const
{
    // The bus is listed afresh, because the list made in run() dates from before the flasher ran.
    // If listing fails, nothing shows that the modem is gone, and failed() keeps the flasher's own
    // result.
    QVector<UsbBus::Device> devices;
    if (!UsbBus::list(&devices))
        return true;
    const UsbBus::Device *device = UsbBus::at(m_bus, m_address, devices);
    return device && UsbBus::carries(*device, chip);
}

int DfuTool::unplugged(const QString &chip) const
{
    printErr(message(QStringLiteral("modem unplugged: no %1 at %2.").arg(bootloaderName(chip), m_place)));
    return Unplugged;
}

QByteArray DfuTool::readInput()
{
    QFile input;
    QByteArray hex;
    // Reads until the caller closes its end of the pipe. Empty input, or a failed open, leaves a
    // single line feed.
    if (input.open(stdin, QIODevice::ReadOnly))
        hex = input.readAll();
    // Both flashers reject a last line without its line feed.
    if (!hex.endsWith('\n'))
        hex.append('\n');
    return hex;
}

QString DfuTool::usage()
{
    // The codes are filled in from ExitCode, so the text follows the enum; the order of the arg()
    // calls must match %1 to %6.
    return QStringLiteral("usage: dfutool <ignored> <chip> read --eeprom [usb:BBB:DDD]\n"
                          "       dfutool <ignored> <chip> flash --eeprom --force STDIN [usb:BBB:DDD]\n"
                          "XMEGA chips are served by avrdude (flip2), the other chips by dfu-programmer.\n"
                          "usb:BBB:DDD (bus and address, as in /dev/bus/usb/BBB/DDD) names the one modem to act on.\n"
                          "Exit codes: %1 done; %2 failed, or the flasher's own code; %3 bad command line;\n"
                          "%4 flasher not installed; %5 no bootloader of the chip on the bus;\n"
                          "%6 modem unplugged: the named place holds no bootloader of the chip, or lost it.\n")
        .arg(Ok).arg(Failed).arg(BadCommandLine).arg(NoFlasher).arg(NoBootloader).arg(Unplugged);
}
