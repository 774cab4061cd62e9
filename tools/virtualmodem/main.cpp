// Runs a command beside emulated modems in their DFU bootloaders, on a simulated USB bus.
#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "usbtestbed.h"
#include "virtualmodem.h"

namespace {

// The simulated bus is seen only by processes that carry umockdev's preload, so the tool
// starts itself again under umockdev-wrapper and the command inherits it.
void reexecUnderWrapper(int argc, char *argv[])
{
#if defined(__SANITIZE_ADDRESS__)
    // umockdev's preload comes before the sanitizer's runtime in every process of the bus, ours too.
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    // Options already set by the user are kept, with a colon as the separator the sanitizer
    // expects; an empty value gets no leading colon. The changed environment survives execvp, so
    // the restarted tool sees it too.
    qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
#endif
    // The list is the wrapper's name followed by our own argv from argv[0] on, since the wrapper
    // takes a program and its arguments: "virtualmodem --model a" becomes "umockdev-wrapper
    // virtualmodem --model a".
    QVector<char *> arguments;
    arguments << const_cast<char *>("umockdev-wrapper");
    for (int i = 0; i < argc; ++i)
        arguments << argv[i];
    arguments << nullptr;
    execvp("umockdev-wrapper", arguments.data());
    // Reached only when execvp failed, since on success it replaces this process. 127 is what
    // shells return for a command not found.
    fprintf(stderr, "virtualmodem: cannot run umockdev-wrapper; install it (Debian package umockdev).\n");
    exit(127);
}

// The description file reader narrates its progress on the debug stream; the command's output matters here.
void dropDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Warnings and worse still reach stderr, under the tool's own prefix.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "virtualmodem: %s\n", qPrintable(text));
}

} // namespace

// The exit code tells the failures apart: 127 when the wrapper cannot be run, 2 for wrong options,
// 1 when start() fails, and otherwise the code that the finished signal hands to the event loop.
int main(int argc, char *argv[])
{
    // The wrapper's preload is in the environment of the second run, so the test then passes and
    // the restart happens once. It comes before QCoreApplication, whose constructor may take
    // arguments it knows out of argv, while the second run needs them complete.
    if (!UsbTestbed::isUnderWrapper())
        reexecUnderWrapper(argc, argv);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropDebug);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs COMMAND beside emulated modems in their Atmel DFU bootloaders on a simulated USB bus\n"
        "(umockdev), so that the program, dfutool, avrdude and dfu-programmer started by COMMAND\n"
        "find them as plugged modems. Each modem's EEPROM lives in a file that outlives the run;\n"
        "edit it between flasher runs to change what the modem holds.\n"
        "--model and --eeprom may be repeated, paired in order: modem 1, 2, ... Each plug-in gets\n"
        "a new address, as on real USB.\n"
        "SIGUSR1 unplugs every plugged modem and plugs every unplugged one in again.\n"
        "Each line written to the --control FIFO holds commands separated by ';', applied in one go:\n"
        "  plug N, unplug N, toggle N   plug modem N in, out, or the other way\n"
        "  cut N AFTER                  unplug modem N in the middle of the EEPROM write block that\n"
        "                               comes after AFTER more of them\n"
        "  kill N AFTER                 there, SIGKILL every avrdude and dfu-programmer under\n"
        "                               COMMAND instead; the modem stays plugged\n"
        "  hold N AFTER                 there, write the block but keep its flasher waiting for the\n"
        "                               answer, and the whole bus with it, until release N\n"
        "  release N                    let a held flasher go on, or disarm a hold not reached yet\n"
        "Exits with COMMAND's exit code."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("Description file with the models (default config/setupdevice.xml)."),
        QStringLiteral("file"), QStringLiteral("config/setupdevice.xml"));
    const QCommandLineOption model(QStringLiteral("model"),
        QStringLiteral("Id of a modem's model in the description file; repeat for more modems."),
        QStringLiteral("id"));
    const QCommandLineOption eeprom(QStringLiteral("eeprom"),
        QStringLiteral("EEPROM file of a modem, one per --model; when absent it is created from the "
                       "model's defaults."),
        QStringLiteral("file"));
    const QCommandLineOption count(QStringLiteral("count"),
        QStringLiteral("N modems of the one --model; modem 2.. keep their EEPROM in the --eeprom file "
                       "named with -2, -3, ... before its suffix."),
        QStringLiteral("n"));
    const QCommandLineOption flash(QStringLiteral("flash"),
        QStringLiteral("Flash file of modem 1, kept like the EEPROM file (default: a pattern in memory)."),
        QStringLiteral("file"));
    const QCommandLineOption id(QStringLiteral("id"),
        QStringLiteral("Id written into a new EEPROM file in place of the model's (say, one no model has); "
                       "repeat for the modems in order, or give once for modem 1."),
        QStringLiteral("text"));
    const QCommandLineOption unplugged(QStringLiteral("unplugged"),
        QStringLiteral("Start with every modem unplugged; SIGUSR1 or the control FIFO plugs them in."));
    const QCommandLineOption control(QStringLiteral("control"),
        QStringLiteral("Create a FIFO at path for control lines (removed at exit)."), QStringLiteral("path"));
    parser.addOptions({config, model, eeprom, count, flash, id, unplugged, control});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command to run, after --."),
                                 QStringLiteral("-- COMMAND [ARGUMENTS...]"));
    // Ends the process itself on --help or an unknown option. The "--" before COMMAND stops option
    // parsing, so COMMAND's own options arrive as positional arguments.
    parser.process(app);

    VirtualModem::Options options;
    options.configFile = parser.value(config);
    options.flashFile = parser.value(flash);
    options.unplugged = parser.isSet(unplugged);
    options.controlPath = parser.value(control);
    options.command = parser.positionalArguments();
    const QStringList models = parser.values(model);
    const QStringList eeproms = parser.values(eeprom);
    const QStringList ids = parser.values(id);
    bool countIsNumber = true;
    // Without --count, countIsNumber stays true and each --model is one modem. Text that is no
    // number makes toInt() return 0 and clear the flag.
    const int modems = parser.isSet(count) ? parser.value(count).toInt(&countIsNumber) : models.size();
    // After this check there is at least one model, and each has its EEPROM file at the same
    // index, so the at() calls below stay in range.
    if (models.isEmpty() || models.size() != eeproms.size() || options.command.isEmpty()) {
        fprintf(stderr, "virtualmodem: --model and --eeprom, as many of one as of the other, and a command "
                        "are needed; see --help.\n");
        return 2;
    }
    if (!countIsNumber || modems < 1 || (parser.isSet(count) && models.size() != 1) || ids.size() > modems) {
        fprintf(stderr, "virtualmodem: --count takes a number of modems of one --model, and --id comes once "
                        "per modem at most; see --help.\n");
        return 2;
    }
    for (int index = 0; index < modems; ++index) {
        // With one --model every modem takes pair 0, and modems after the first get a numbered
        // file: --count 3 with m.bin gives m.bin, m-2.bin and m-3.bin. With several models paired
        // equals index, so each file is used as named. Past the last id, ids.value() gives an
        // empty string, which createEeprom() takes as the model's own id.
        const int paired = models.size() == 1 ? 0 : index;
        options.modems.append({models.at(paired),
                               index == paired ? eeproms.at(paired)
                                               : VirtualModem::numberedFile(eeproms.at(paired), index + 1),
                               ids.value(index)});
    }

    // Declared after app, so it is destroyed first: its unplugging, notifiers and process still
    // have an application object.
    VirtualModem modem;
    QObject::connect(&modem, &VirtualModem::finished, &app, &QCoreApplication::exit);
    if (!modem.start(options))
        return 1;
    return app.exec();
}
