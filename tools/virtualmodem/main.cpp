// Runs a command beside one emulated modem in its DFU bootloader, on a simulated USB bus.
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
    QVector<char *> arguments;
    arguments << const_cast<char *>("umockdev-wrapper");
    for (int i = 0; i < argc; ++i)
        arguments << argv[i];
    arguments << nullptr;
    execvp("umockdev-wrapper", arguments.data());
    fprintf(stderr, "virtualmodem: cannot run umockdev-wrapper; install it (Debian package umockdev).\n");
    exit(127);
}

// The description file reader narrates its progress on the debug stream; the command's output matters here.
void dropDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "virtualmodem: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char *argv[])
{
    if (!UsbTestbed::isUnderWrapper())
        reexecUnderWrapper(argc, argv);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(dropDebug);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs COMMAND beside one emulated modem in its Atmel DFU bootloader on a simulated USB bus\n"
        "(umockdev), so that the program, dfutool, avrdude and dfu-programmer started by COMMAND\n"
        "find it as a plugged modem. The modem's EEPROM lives in a file that outlives the run;\n"
        "edit it between flasher runs to change what the modem holds.\n"
        "SIGUSR1 unplugs the modem, or plugs it in again (at a new address).\n"
        "Exits with COMMAND's exit code."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"),
        QStringLiteral("Description file with the model (default config/setupdevice.xml)."),
        QStringLiteral("file"), QStringLiteral("config/setupdevice.xml"));
    const QCommandLineOption model(QStringLiteral("model"),
        QStringLiteral("Id of the modem's model in the description file."), QStringLiteral("id"));
    const QCommandLineOption eeprom(QStringLiteral("eeprom"),
        QStringLiteral("EEPROM file; when absent it is created from the model's defaults."),
        QStringLiteral("file"));
    const QCommandLineOption flash(QStringLiteral("flash"),
        QStringLiteral("Flash file, kept like the EEPROM file (default: a pattern in memory)."),
        QStringLiteral("file"));
    const QCommandLineOption id(QStringLiteral("id"),
        QStringLiteral("Id written into a new EEPROM file in place of the model's (say, one no model has)."),
        QStringLiteral("text"));
    const QCommandLineOption unplugged(QStringLiteral("unplugged"),
        QStringLiteral("Start with the modem unplugged; SIGUSR1 plugs it in."));
    parser.addOptions({config, model, eeprom, flash, id, unplugged});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("Command to run, after --."),
                                 QStringLiteral("-- COMMAND [ARGUMENTS...]"));
    parser.process(app);

    VirtualModem::Options options;
    options.configFile = parser.value(config);
    options.modelId = parser.value(model);
    options.eepromFile = parser.value(eeprom);
    options.flashFile = parser.value(flash);
    options.newId = parser.value(id);
    options.unplugged = parser.isSet(unplugged);
    options.command = parser.positionalArguments();
    if (options.modelId.isEmpty() || options.eepromFile.isEmpty() || options.command.isEmpty()) {
        fprintf(stderr, "virtualmodem: --model, --eeprom and a command are needed; see --help.\n");
        return 2;
    }

    VirtualModem modem;
    QObject::connect(&modem, &VirtualModem::finished, &app, &QCoreApplication::exit);
    if (!modem.start(options))
        return 1;
    return app.exec();
}
