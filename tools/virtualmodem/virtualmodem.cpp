#include "virtualmodem.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSocketNotifier>

#include "dfubootloader.h"
#include "model/dfutarget.h"
#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "usbtestbed.h"

namespace {

int signalPipe[2] = {-1, -1};

void onUnixSignal(int number)
{
    const char byte = char(number);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    Q_UNUSED(ignored)
}

void say(const QString &text)
{
    fprintf(stderr, "virtualmodem: %s\n", qPrintable(text));
    fflush(stderr);
}

// Firmware stand-in: a pattern no EEPROM operation would produce.
QByteArray firmware(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// Models of the description file; the caller deletes them.
QList<Device *> readModels(const QString &configFile, QString *error)
{
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    if (!ConfigReader().read(configFile, devices, title, helpUrl))
        *error = QStringLiteral("cannot read the description file %1").arg(configFile);
    return devices;
}

} // namespace

VirtualModem::VirtualModem(QObject *parent) : QObject(parent), m_command(new QProcess(this))
{
    m_command->setProcessChannelMode(QProcess::ForwardedChannels);
    m_command->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_command, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &VirtualModem::onCommandFinished);
}

VirtualModem::~VirtualModem()
{
    unplug();
}

bool VirtualModem::createEeprom(const QString &configFile, const QString &modelId, const QString &id,
                                const QString &path, QString *error)
{
    QList<Device *> devices = readModels(configFile, error);
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = nullptr;
    for (Device *device : qAsConst(devices)) {
        if (device->id() == modelId)
            model = device;
    }
    if (!model) {
        *error = QStringLiteral("no model with id %1 in %2").arg(modelId, configFile);
        return false;
    }
    QByteArray image(ImageSize, '\xFF');
    // The id area is written as the program writes it, for the id asked for.
    Device idHolder(nullptr, id.isEmpty() ? model->id() : id, model->name(), model->baseOffset(),
                    model->vid(), model->pid(), model->chip());
    hexToImage(deviceToHex(&idHolder).join('\n'), image.data(), -ImageSize);
    for (Parametr *parametr : model->parametrs()) {
        parametr->setValue(parametr->defaultValue());
        hexToImage(parametrToHex(parametr, model->baseOffset()), image.data(), -ImageSize);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image.left(model->eepromMemorySize())) < 0
        || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

bool VirtualModem::start(const Options &options)
{
    QString error;
    QList<Device *> devices = readModels(options.configFile, &error);
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    const Device *model = nullptr;
    for (const Device *device : qAsConst(devices)) {
        if (device->id() == options.modelId)
            model = device;
    }
    if (!error.isEmpty() || !model) {
        say(error.isEmpty() ? QStringLiteral("no model with id %1 in %2").arg(options.modelId, options.configFile) : error);
        return false;
    }
    if (!model->isChipKnown() || model->eepromMemorySize() == 0) {
        say(QStringLiteral("the chip %1 of %2 has no EEPROM reachable through DFU").arg(model->chip(), model->id()));
        return false;
    }
    if (!QFileInfo::exists(options.eepromFile)) {
        if (!createEeprom(options.configFile, options.modelId, options.newId, options.eepromFile, &error)) {
            say(error);
            return false;
        }
        say(QStringLiteral("new EEPROM file %1").arg(options.eepromFile));
    }
    QFile eepromFile(options.eepromFile);
    if (!eepromFile.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read %1").arg(options.eepromFile));
        return false;
    }
    QByteArray flash = firmware(int(dfuTargets[model->chipIndex()].memorySize));
    QFile flashFile(options.flashFile);
    if (!options.flashFile.isEmpty() && flashFile.open(QIODevice::ReadOnly))
        flash = flashFile.readAll();

    m_bootloader.reset(new DfuBootloader(model->chip(), eepromFile.readAll(), flash));
    m_bootloader->keepEepromIn(options.eepromFile);
    if (!options.flashFile.isEmpty())
        m_bootloader->keepFlashIn(options.flashFile);
    m_testbed.reset(new UsbTestbed);
    m_description = QStringLiteral("%1 (%2, %3:%4)")
                        .arg(model->id(), model->chip())
                        .arg(m_bootloader->vendorId(), 4, 16, QLatin1Char('0'))
                        .arg(m_bootloader->productId(), 4, 16, QLatin1Char('0'));

    if (::pipe(signalPipe) != 0) {
        say(QStringLiteral("cannot create a pipe"));
        return false;
    }
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, &VirtualModem::onSignal);
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    if (!options.unplugged)
        plug();
    else
        say(QStringLiteral("%1 is unplugged; send SIGUSR1 to plug it in").arg(m_description));
    // Each process of the command keeps its own uevent socket (see ueventsocket.cpp).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = QCoreApplication::applicationDirPath() + QStringLiteral("/" UEVENT_PRELOAD);
    environment.insert(QStringLiteral("LD_PRELOAD"), preload + QLatin1Char(':') + environment.value(QStringLiteral("LD_PRELOAD")));
    m_command->setProcessEnvironment(environment);
    m_command->start(options.command.first(), options.command.mid(1));
    if (!m_command->waitForStarted(10000)) {
        say(QStringLiteral("cannot start %1").arg(options.command.first()));
        return false;
    }
    return true;
}

void VirtualModem::plug()
{
    m_address = m_testbed->plug(m_bootloader.data());
    if (m_address < 0)
        say(QStringLiteral("cannot plug %1: %2").arg(m_description, m_testbed->error()));
    else
        say(QStringLiteral("plugged %1 at %2").arg(m_description, UsbTestbed::node(m_address)));
}

void VirtualModem::unplug()
{
    if (m_address < 0 || !m_testbed)
        return;
    m_testbed->unplug(m_address);
    m_address = -1;
    say(QStringLiteral("unplugged %1").arg(m_description));
}

void VirtualModem::onSignal()
{
    char number = 0;
    if (::read(signalPipe[0], &number, 1) != 1)
        return;
    if (number == SIGUSR1) {
        if (m_address < 0)
            plug();
        else
            unplug();
        return;
    }
    // SIGTERM, SIGINT: the command ends first, then the modem.
    m_command->terminate();
}

void VirtualModem::onCommandFinished(int exitCode, QProcess::ExitStatus status)
{
    unplug();
    emit finished(status == QProcess::NormalExit ? exitCode : 128 + SIGTERM);
}
