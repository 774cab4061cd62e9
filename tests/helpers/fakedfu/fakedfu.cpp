// fakedfu stands in for the flashing tool in tests that run real child processes: the test support
// (tests/support/fakedfu.h) links <build>/tests/helpers/fakedfu/fakedfu as <cwd>/<appBaseName>.dll.
// It serves an EEPROM image kept in ./eeprom.bin (2048 bytes; a missing file reads as 2048 bytes of
// 0xFF). "DeviceDFU.exe <chip> read --eeprom" prints the whole image as Intel HEX data records of 32
// bytes and the end record on stdout and "0x0800 bytes read from EEPROM.\n" on stderr.
// "DeviceDFU.exe <chip> flash --eeprom --force STDIN" checks the Intel HEX on stdin strictly (syntax,
// checksums, record types, addresses inside the image, an end record), lays its data over the
// image, saves eeprom.bin and ends stderr with "0x0400 bytes written into 0x0400 bytes memory
// (100.00%).\r\n"; bad input or an unknown command line leaves eeprom.bin alone and exits 1 with a
// message on stderr. Every run appends its arguments as one line to ./runs.log, and a write also
// its stdin text, verbatim, between a line "<<<" and the text ">>>\n".
// A file ./fault holding one of these words makes it misbehave in that one way: hang (writes its
// pid to ./fakedfu.pid and never ends), crash (aborts after its stdout and file work, before it
// prints on stderr), stderr (only prints "fakedfu: no device present.\n" on stderr), zerobyte (a
// read puts a zero byte after the first record), exit1 (warns "fakedfu: device reset failed\n" on
// stderr, does its work, exits 1), unplugged (says "modem unplugged" on stderr and exits 5), verify (says the
// written EEPROM "did not validate" and exits 1), nosuccess (a write ends stderr with "\n" instead of "\r\n"),
// wrongbyte (a write saves byte 0x20 with its bits turned over and reports success);
// a second word "read" or "flash" limits the fault to that command.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QList>

#include "model/hexcodec.h"

namespace {

const char SuccessLine[] = "0x0400 bytes written into 0x0400 bytes memory (100.00%).";
// The byte a "wrongbyte" write spoils.
const int WrongByteAt = 0x20;

// The fault ./fault asks for on this command; empty for none.
QByteArray fault(const QByteArray &command)
{
    QFile control(QStringLiteral("fault"));
    if (!control.open(QIODevice::ReadOnly))
        return QByteArray();
    const QList<QByteArray> words = control.readAll().simplified().split(' ');
    if (words.size() > 1 && words.at(1) != command)
        return QByteArray();
    return words.first();
}

void appendLog(const QByteArray &text)
{
    QFile log(QStringLiteral("runs.log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(text);
}

void put(FILE *stream, const QByteArray &text)
{
    fwrite(text.constData(), 1, size_t(text.size()), stream);
    fflush(stream);
}

int failWith(const QByteArray &text)
{
    put(stderr, "fakedfu: " + text + "\n");
    return 1;
}

QByteArray loadImage()
{
    QByteArray image(ImageSize, char(0xFF));
    QFile file(QStringLiteral("eeprom.bin"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray stored = file.readAll().left(ImageSize);
        image.replace(0, stored.size(), stored);
    }
    return image;
}

bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Lays the records of text over image; an empty result means the text was sound.
QByteArray layOver(const QByteArray &text, QByteArray &image)
{
    const QList<QByteArray> lines = text.split('\n');
    bool ended = false;
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray line = lines.at(n);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray where = "line " + QByteArray::number(n + 1) + ": ";
        if (line.isEmpty())
            continue;
        if (ended)
            return where + "data after the end record";
        if (!line.startsWith(':') || line.size() % 2 == 0 || !isHex(line.mid(1)))
            return where + "not an Intel HEX record";
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        const int length = quint8(bytes.at(0));
        if (bytes.size() != length + 5)
            return where + "length does not match";
        quint8 sum = 0;
        for (char b : bytes)
            sum += quint8(b);
        if (sum != 0)
            return where + "bad checksum";
        const int address = quint8(bytes.at(1)) << 8 | quint8(bytes.at(2));
        const int type = quint8(bytes.at(3));
        if (type == 1 && length == 0 && address == 0) {
            ended = true;
        } else if (type != 0) {
            return where + "unexpected record type";
        } else if (address + length > image.size()) {
            return where + "address outside the EEPROM";
        } else {
            image.replace(address, length, bytes.mid(4, length));
        }
    }
    return ended ? QByteArray() : QByteArray("no end record");
}

[[noreturn]] void abortQuietly()
{
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    abort();
}

int readEeprom(const QByteArray &fault)
{
    const QByteArray image = loadImage();
    QByteArray text;
    for (int address = 0; address < ImageSize; address += 32) {
        text += imageToHex(address, 32, image.constData()).toLatin1() + '\n';
        if (address == 0 && fault == "zerobyte")
            text += '\0';
    }
    text += ":00000001FF\n";
    put(stdout, text);
    if (fault == "crash")
        abortQuietly();
    put(stderr, "0x0800 bytes read from EEPROM.\n");
    return 0;
}

int flashEeprom(const QByteArray &fault)
{
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    const QByteArray input = in.readAll();
    appendLog("<<<\n" + input + ">>>\n");

    QByteArray image = loadImage();
    const QByteArray problem = layOver(input, image);
    if (!problem.isEmpty())
        return failWith(problem);
    if (fault == "wrongbyte")
        image[WrongByteAt] = char(~image.at(WrongByteAt));
    QFile file(QStringLiteral("eeprom.bin"));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return failWith("cannot save eeprom.bin");
    file.close();
    if (fault == "crash")
        abortQuietly();
    put(stderr, QByteArray("Validating...\n") + SuccessLine + (fault == "nosuccess" ? "\n" : "\r\n"));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(argv[i]);
    QByteArray line;
    for (const QByteArray &arg : qAsConst(args))
        line += (line.isEmpty() ? "" : " ") + arg;
    appendLog(line + '\n');

    // An optional last argument names the modem's bus place, as usb:BBB:DDD.
    if (args.size() > 4 && args.last().startsWith("usb:"))
        args.removeLast();
    const bool isRead = args.size() == 4 && args.at(2) == "read" && args.at(3) == "--eeprom";
    const bool isFlash = args.size() == 6 && args.at(2) == "flash" && args.at(3) == "--eeprom"
            && args.at(4) == "--force" && args.at(5) == "STDIN";
    if (args.value(0) != "DeviceDFU.exe" || (!isRead && !isFlash))
        return failWith("unknown command line");

    const QByteArray kind = fault(isRead ? "read" : "flash");
    if (kind == "hang") {
        QFile pid(QStringLiteral("fakedfu.pid"));
        if (pid.open(QIODevice::WriteOnly))
            pid.write(QByteArray::number(qint64(getpid())));
        pid.close();
        for (;;)
            pause();
    }
    if (kind == "stderr") {
        put(stderr, "fakedfu: no device present.\n");
        return 0;
    }
    if (kind == "verify") {
        put(stderr, "fakedfu: Eeprom did not validate.\n");
        return 1;
    }
    if (kind == "unplugged") {
        put(stderr, "fakedfu: modem unplugged: nothing at the named place.\n");
        return 5;
    }
    if (kind == "exit1")
        put(stderr, "fakedfu: device reset failed\n");

    const int code = isRead ? readEeprom(kind) : flashEeprom(kind);
    return kind == "exit1" ? 1 : code;
}
