/*
 * Runs a command beside a set of emulated modems and changes those modems while it runs. start()
 * prepares the modems, the bus, the control FIFO and the signal pipe, plugs the modems in and then
 * starts the command. From there the event loop drives it: FIFO lines reach control(), signals
 * reach onSignal(), and the command's end reaches onCommandFinished(), which reports the exit
 * code. Actions armed in a bootloader run on umockdev's thread, so they leave changes of the bus
 * to the main thread.
 */
#include "virtualmodem.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSharedPointer>
#include <QSocketNotifier>

#include "dfubootloader.h"
#include "model/dfutarget.h"
#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "usbtestbed.h"

namespace {

// onUnixSignal() writes to end 1 and the notifier in start() watches end 0. It is global because a
// signal handler is given no object to work on.
int signalPipe[2] = {-1, -1};

// How long a cut transfer waits for the bus to lose its modem.
const int UnplugWaitMs = 5000;
// A hold nobody releases ends by itself, so a test that died leaves no bus standing still.
const int HoldLimitMs = 120000;
// Linux cuts the process name in /proc to 15 characters. The longer name here has 14, so a plain
// comparison works; a name above 15 would have to be listed in its cut form.
const QStringList FlasherNames{QStringLiteral("avrdude"), QStringLiteral("dfu-programmer")};

// A signal handler may only make async-signal-safe calls, and write() is one. It passes the signal
// number on as a single byte, such as 15 for SIGTERM, and onSignal() does the work on the main
// thread.
void onUnixSignal(int number)
{
    const char byte = char(number);
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    Q_UNUSED(ignored)
}

// Called from the main thread and from umockdev's. Each message is one fprintf call, which locks
// the stream, so two lines do not mix.
void say(const QString &text)
{
    fprintf(stderr, "virtualmodem: %s\n", qPrintable(text));
    fflush(stderr);
}

// Firmware stand-in: a pattern no EEPROM operation would produce.
QByteArray firmware(int size)
{
    // i * 7 alone would repeat every 256 bytes; adding i / 256 makes neighbouring blocks differ.
    // Byte 1 is 7, while byte 257 is (1799 + 1) & 0xFF = 8.
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// Models of the description file; the caller deletes them.
QList<Device *> readModels(const QString &configFile, QString *error)
{
    // error is written only on failure, so a caller that passes an empty string can test it
    // afterwards. The list is returned in both cases and must be deleted in both.
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    if (!ConfigReader().read(configFile, devices, title, helpUrl))
        *error = QStringLiteral("cannot read the description file %1").arg(configFile);
    return devices;
}

// The flashers among the descendants of root, by process id and name.
QList<QPair<qint64, QString>> flashersUnder(qint64 root)
{
    // One pass over /proc maps each parent to its children, then a breadth-first walk from root
    // collects the matching names. Root itself is not tested, and a process whose parent has died
    // is found only if its new parent is below root.
    QHash<qint64, QList<qint64>> children;
    QHash<qint64, QString> names;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        // Skips entries that are no process, such as "self", and processes that ended since the
        // folder was listed.
        if (!isPid || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // The first "(" and the last ")" enclose the name whatever it holds: "42 (a) b) S 7" gives
        // the name "a) b".
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // close + 2 steps over the parenthesis and the space, so rest[0] is the state and rest[1]
        // the parent's id.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        names.insert(pid, QString::fromLocal8Bit(line.mid(open + 1, close - open - 1)));
        children[rest.value(1).toLongLong()].append(pid);
    }
    QList<QPair<qint64, QString>> flashers;
    QList<qint64> pending = children.value(root);
    while (!pending.isEmpty()) {
        const qint64 pid = pending.takeFirst();
        if (FlasherNames.contains(names.value(pid)))
            flashers.append(qMakePair(pid, names.value(pid)));
        pending += children.value(pid);
    }
    return flashers;
}

} // namespace

VirtualModem::VirtualModem(QObject *parent) : QObject(parent), m_command(new QProcess(this))
{
    // The command shares the tool's own stdin, stdout and stderr, so it can be used in a pipe or a
    // terminal as if started directly.
    m_command->setProcessChannelMode(QProcess::ForwardedChannels);
    m_command->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_command, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &VirtualModem::onCommandFinished);
}

VirtualModem::~VirtualModem()
{
    // A held transfer is let go before its modem is unplugged; otherwise the handler thread would
    // stay blocked until the hold's time limit. Both calls do nothing for a modem that
    // onCommandFinished() has already dealt with.
    for (const auto &modem : m_modems) {
        release(modem.get());
        unplug(modem.get());
    }
    if (m_controlFd >= 0) {
        ::close(m_controlFd);
        ::unlink(QFile::encodeName(m_controlPath).constData());
    }
}

// Fills a blank image with the id area and then each parameter's default, going through the same
// hex text form for both. Where two of them cover the same byte, the later one wins.
bool VirtualModem::createEeprom(const QString &configFile, const QString &modelId, const QString &id,
                                const QString &path, QString *error)
{
    QList<Device *> devices = readModels(configFile, error);
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = nullptr;
    // The loop runs to the end, so the last of several models with the same id is taken.
    for (Device *device : qAsConst(devices)) {
        if (device->id() == modelId)
            model = device;
    }
    if (!model) {
        *error = QStringLiteral("no model with id %1 in %2").arg(modelId, configFile);
        return false;
    }
    // 0xFF is how erased EEPROM reads; bytes that neither the id nor a parameter covers keep it.
    QByteArray image(ImageSize, '\xFF');
    // The id area is written as the program writes it, for the id asked for.
    Device idHolder(nullptr, id.isEmpty() ? model->id() : id, model->name(), model->baseOffset(),
                    model->vid(), model->pid(), model->chip());
    hexToImage(deviceToHex(&idHolder).join('\n'), image.data(), -ImageSize);
    for (Parametr *parametr : model->parametrs()) {
        // The devices were read for this call alone and are deleted at its end, so changing their
        // values affects nobody else.
        parametr->setValue(parametr->defaultValue());
        hexToImage(parametrToHex(parametr, model->baseOffset()), image.data(), -ImageSize);
    }
    // QSaveFile puts the file in place only at commit(). A failed write therefore leaves no
    // partial file, which addModem() would take for an existing EEPROM on the next run.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image.left(model->eepromMemorySize())) < 0
        || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

QString VirtualModem::numberedFile(const QString &path, int number)
{
    // "a/b.bin" with 2 gives "a/b-2.bin". A dot in a folder name or at the start of the file name
    // begins no suffix: "x.d/modem" gives "x.d/modem-2" and ".rom" gives ".rom-2".
    const int nameAt = path.lastIndexOf(QLatin1Char('/')) + 1;
    int suffixAt = path.lastIndexOf(QLatin1Char('.'));
    if (suffixAt <= nameAt)
        suffixAt = path.size();
    return path.left(suffixAt) + QStringLiteral("-%1").arg(number) + path.mid(suffixAt);
}

// The modem is appended only after all checks have passed, in the order of the options, so modem N
// of the control commands is m_modems[N - 1]. What is needed from the model is copied out before
// the guard deletes the devices.
bool VirtualModem::addModem(const Options &options, int index)
{
    const ModemOptions &wanted = options.modems.at(index);
    QString error;
    QList<Device *> devices = readModels(options.configFile, &error);
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    const Device *model = nullptr;
    for (const Device *device : qAsConst(devices)) {
        if (device->id() == wanted.modelId)
            model = device;
    }
    if (!error.isEmpty() || !model) {
        say(error.isEmpty() ? QStringLiteral("no model with id %1 in %2").arg(wanted.modelId, options.configFile) : error);
        return false;
    }
    // Must come before chipIndex() is used on the target table, and DfuBootloader accepts only a
    // known chip with EEPROM.
    if (!model->isChipKnown() || model->eepromMemorySize() == 0) {
        say(QStringLiteral("the chip %1 of %2 has no EEPROM reachable through DFU").arg(model->chip(), model->id()));
        return false;
    }
    // An existing file is used as it is, so newId matters only when the file is created here.
    if (!QFileInfo::exists(wanted.eepromFile)) {
        if (!createEeprom(options.configFile, wanted.modelId, wanted.newId, wanted.eepromFile, &error)) {
            say(error);
            return false;
        }
        say(QStringLiteral("new EEPROM file %1").arg(wanted.eepromFile));
    }
    QFile eepromFile(wanted.eepromFile);
    if (!eepromFile.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read %1").arg(wanted.eepromFile));
        return false;
    }
    const QString flashFile = index == 0 ? options.flashFile : QString();
    QByteArray flash = firmware(int(dfuTargets[model->chipIndex()].memorySize));
    // With no flash file on disk yet, the pattern stays as the starting content.
    QFile flashStore(flashFile);
    if (!flashFile.isEmpty() && flashStore.open(QIODevice::ReadOnly))
        flash = flashStore.readAll();

    auto modem = std::make_unique<Modem>();
    modem->bootloader.reset(new DfuBootloader(model->chip(), eepromFile.readAll(), flash));
    modem->bootloader->keepEepromIn(wanted.eepromFile);
    if (!flashFile.isEmpty())
        modem->bootloader->keepFlashIn(flashFile);
    // One modem keeps the lines it always had; several are told apart by their numbers.
    const QString number = options.modems.size() > 1 ? QStringLiteral("modem %1, ").arg(index + 1) : QString();
    modem->description = QStringLiteral("%1%2 (%3, %4:%5)")
                             .arg(number, model->id(), model->chip())
                             .arg(modem->bootloader->vendorId(), 4, 16, QLatin1Char('0'))
                             .arg(modem->bootloader->productId(), 4, 16, QLatin1Char('0'));
    // The vector owns the records through pointers, so a Modem keeps its address when the vector
    // grows. Control steps and armed actions hold such plain pointers.
    m_modems.push_back(std::move(modem));
    return true;
}

bool VirtualModem::openControl(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // A FIFO left by a killed run is taken over; anything else there is kept.
    if (::lstat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode))
        ::unlink(name.constData());
    // Fails when the name is still taken, so a regular file or a symbolic link at this path ends
    // in an error and is kept. Mode 0600 lets only the owner send commands.
    if (::mkfifo(name.constData(), 0600) != 0) {
        say(QStringLiteral("cannot create the control FIFO %1").arg(path));
        return false;
    }
    // Opened for writing too, so the FIFO never reports an end when a writer closes it.
    m_controlFd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    m_controlPath = path;
    if (m_controlFd < 0) {
        say(QStringLiteral("cannot open the control FIFO %1").arg(path));
        return false;
    }
    m_controlNotifier = new QSocketNotifier(m_controlFd, QSocketNotifier::Read, this);
    connect(m_controlNotifier, &QSocketNotifier::activated, this, &VirtualModem::onControlReadable);
    return true;
}

bool VirtualModem::start(const Options &options)
{
    for (int index = 0; index < options.modems.size(); ++index) {
        if (!addModem(options, index))
            return false;
    }
    // Created before the environment is copied below: the testbed sets UMOCKDEV_DIR in this
    // process, and the command finds the bus through it.
    m_testbed.reset(new UsbTestbed);
    if (!options.controlPath.isEmpty() && !openControl(options.controlPath))
        return false;

    // The pipe has to exist before the handlers are installed, or an early signal would be written
    // to descriptor -1.
    if (::pipe(signalPipe) != 0) {
        say(QStringLiteral("cannot create a pipe"));
        return false;
    }
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, &VirtualModem::onSignal);
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by one of these signals are resumed where possible, so other code
    // need not handle EINTR for them.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // The modems are on the bus before the command starts, so its first scan finds them. A modem
    // that cannot be plugged is reported by plug() and does not stop the start.
    for (const auto &modem : m_modems) {
        if (!options.unplugged)
            plug(modem.get());
        else if (m_modems.size() == 1)
            say(QStringLiteral("%1 is unplugged; send SIGUSR1 to plug it in").arg(modem->description));
        else
            say(QStringLiteral("%1 is unplugged; \"plug N\" on the control FIFO or SIGUSR1 plugs it in")
                    .arg(modem->description));
    }
    // Each process of the command keeps its own uevent socket (see ueventsocket.cpp).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = QCoreApplication::applicationDirPath() + QStringLiteral("/" UEVENT_PRELOAD);
    // The value set by umockdev-wrapper stays behind the colon; without it the command would not
    // see the simulated bus.
    environment.insert(QStringLiteral("LD_PRELOAD"), preload + QLatin1Char(':') + environment.value(QStringLiteral("LD_PRELOAD")));
    m_command->setProcessEnvironment(environment);
    m_command->start(options.command.first(), options.command.mid(1));
    if (!m_command->waitForStarted(10000)) {
        say(QStringLiteral("cannot start %1").arg(options.command.first()));
        return false;
    }
    // Kept as a number of its own, because killAfterWrites() needs it in an action that runs on
    // another thread.
    m_commandPid = m_command->processId();
    return true;
}

void VirtualModem::plug(Modem *modem)
{
    // A negative address means unplugged. After a failed plug-in the address is -1 again, so a
    // later plug command can try once more.
    if (modem->address >= 0)
        return;
    modem->address = m_testbed->plug(modem->bootloader.get());
    if (modem->address < 0)
        say(QStringLiteral("cannot plug %1: %2").arg(modem->description, m_testbed->error()));
    else
        say(QStringLiteral("plugged %1 at %2").arg(modem->description, UsbTestbed::node(modem->address)));
}

void VirtualModem::unplug(Modem *modem)
{
    if (modem->address < 0 || !m_testbed)
        return;
    m_testbed->unplug(modem->address);
    modem->address = -1;
    say(QStringLiteral("unplugged %1").arg(modem->description));
}

void VirtualModem::toggle(Modem *modem)
{
    if (modem->address < 0)
        plug(modem);
    else
        unplug(modem);
}

// Works in two passes: the whole line is parsed into steps, and only then are they run. With two
// modems, "unplug 1; plug 9" changes nothing, because the second command is refused before the
// first has run.
void VirtualModem::control(const QString &line)
{
    struct Step
    {
        QString verb;
        Modem *modem;
        int after;
    };
    const QStringList plain{QStringLiteral("plug"), QStringLiteral("unplug"), QStringLiteral("toggle"),
                            QStringLiteral("release")};
    const QStringList counted{QStringLiteral("cut"), QStringLiteral("kill"), QStringLiteral("hold")};
    QList<Step> steps;
    const QStringList commands = line.split(QLatin1Char(';'));
    for (const QString &command : commands) {
        const QStringList words = command.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        // The number of words the verb needs: 2 for "plug 1", 3 for "cut 1 4". An unknown verb
        // gives 0, which no command matches, as empty ones were skipped above.
        const int size = plain.contains(words.first()) ? 2 : counted.contains(words.first()) ? 3 : 0;
        bool isNumber = false;
        const int number = words.value(1).toInt(&isNumber);
        bool isCount = true;
        const int after = size == 3 ? words.value(2).toInt(&isCount) : 0;
        if (words.size() != size || !isNumber || !isCount || number < 1 || number > int(m_modems.size())
            || after < 0) {
            say(QStringLiteral("unknown control command \"%1\" (plug N, unplug N, toggle N, cut N AFTER, "
                               "kill N AFTER, hold N AFTER, release N; modems 1..%2): the line is ignored")
                    .arg(words.join(QLatin1Char(' '))).arg(m_modems.size()));
            return;
        }
        steps.append({words.first(), m_modems.at(size_t(number - 1)).get(), after});
    }
    // Parsing let through only the verbs of the two lists, so the final else can only be
    // "release".
    for (const Step &step : qAsConst(steps)) {
        if (step.verb == QLatin1String("plug"))
            plug(step.modem);
        else if (step.verb == QLatin1String("unplug"))
            unplug(step.modem);
        else if (step.verb == QLatin1String("toggle"))
            toggle(step.modem);
        else if (step.verb == QLatin1String("cut"))
            cutAfterWrites(step.modem, step.after);
        else if (step.verb == QLatin1String("kill"))
            killAfterWrites(step.modem, step.after);
        else if (step.verb == QLatin1String("hold"))
            holdAfterWrites(step.modem, step.after);
        else
            release(step.modem);
    }
}

void VirtualModem::cutAfterWrites(Modem *modem, int after)
{
    say(QStringLiteral("%1 is cut after %2 more EEPROM write blocks").arg(modem->description).arg(after));
    // "cut 1 3" lets three blocks through and hits the fourth. Cut and kill share the bootloader's
    // single fault, so arming one replaces the other; a hold is armed separately.
    modem->bootloader->armWriteFault(after, [this, modem, after] {
        say(QStringLiteral("cut %1 after %2 blocks").arg(modem->description).arg(after));
        // The bus changes on the main thread; the refused block waits for it, so the flasher's
        // failure already finds the modem gone.
        const auto done = QSharedPointer<QSemaphore>::create();
        // The semaphore is shared with the queued call, so it still exists if the wait below times
        // out before the main thread gets to it.
        QMetaObject::invokeMethod(this, [this, modem, done] {
            unplug(modem);
            done->release();
        }, Qt::QueuedConnection);
        // The wait is limited so that a busy main thread cannot block umockdev's thread for good.
        done->tryAcquire(1, UnplugWaitMs);
    });
}

void VirtualModem::killAfterWrites(Modem *modem, int after)
{
    say(QStringLiteral("%1 kills its flasher after %2 more EEPROM write blocks").arg(modem->description).arg(after));
    const qint64 root = m_commandPid;
    modem->bootloader->armWriteFault(after, [modem, after, root] {
        // Looked up when the block arrives, not when the fault is armed, since the flasher may be
        // started in between.
        const QList<QPair<qint64, QString>> flashers = flashersUnder(root);
        for (const auto &flasher : flashers) {
            ::kill(pid_t(flasher.first), SIGKILL);
            say(QStringLiteral("killed flasher %1 (pid %2) of %3 after %4 blocks")
                    .arg(flasher.second).arg(flasher.first).arg(modem->description).arg(after));
        }
        if (flashers.isEmpty())
            say(QStringLiteral("no flasher to kill writing %1 after %2 blocks").arg(modem->description).arg(after));
    });
}

void VirtualModem::holdAfterWrites(Modem *modem, int after)
{
    // Opens the gate of an earlier hold first. Replacing modem->release without that would leave a
    // flasher waiting there with nobody able to let it go before the time limit.
    release(modem);
    say(QStringLiteral("%1 holds its flasher after %2 more EEPROM write blocks").arg(modem->description).arg(after));
    // Starts with no permit, so the action blocks. It is shared between the modem and the action
    // because release() drops the modem's pointer while the action may still be waiting.
    const auto gate = QSharedPointer<QSemaphore>::create();
    modem->release = gate;
    modem->bootloader->armWriteHold(after, [modem, after, gate] {
        say(QStringLiteral("holding %1 after %2 blocks; the bus stands still until \"release\"")
                .arg(modem->description).arg(after));
        // A time-out leaves modem->release set, as only the main thread changes it; the next
        // release() clears it.
        if (!gate->tryAcquire(1, HoldLimitMs))
            say(QStringLiteral("%1 released by time-out").arg(modem->description));
    });
}

void VirtualModem::release(Modem *modem)
{
    if (!modem->release)
        return;
    // Disarmed first: a hold not reached yet never comes.
    modem->bootloader->armWriteHold(-1, nullptr);
    // If the action has fired but does not wait yet, the permit stays in the semaphore and the
    // action passes at once.
    modem->release->release();
    modem->release.reset();
    say(QStringLiteral("released %1").arg(modem->description));
}

void VirtualModem::onSignal()
{
    char number = 0;
    // Takes one signal per call. The notifier fires again as long as bytes are left in the pipe,
    // so signals in quick succession are handled one after another.
    if (::read(signalPipe[0], &number, 1) != 1)
        return;
    if (number == SIGUSR1) {
        // Each modem is switched by its own state, so a mixed set swaps over instead of becoming
        // uniform.
        for (const auto &modem : m_modems)
            toggle(modem.get());
        return;
    }
    // SIGTERM, SIGINT: the command ends first, then the modems.
    m_command->terminate();
}

void VirtualModem::onControlReadable()
{
    char bytes[4096];
    ssize_t count;
    // The FIFO is non-blocking, so the loop ends with a failed read once it is empty.
    while ((count = ::read(m_controlFd, bytes, sizeof bytes)) > 0)
        m_controlBuffer.append(bytes, int(count));
    int end;
    // A writer's line may arrive in pieces: "plug" without a newline stays in the buffer until "
    // 1\n" completes it.
    while ((end = m_controlBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_controlBuffer.left(end));
        m_controlBuffer.remove(0, end + 1);
        control(line);
    }
}

void VirtualModem::onCommandFinished(int exitCode, QProcess::ExitStatus status)
{
    // Held flashers are freed and the modems unplugged before finished is emitted, while the event
    // loop is still running.
    for (const auto &modem : m_modems) {
        release(modem.get());
        unplug(modem.get());
    }
    // A normal exit code is passed on unchanged. A command ended by a signal, whichever it was, is
    // reported as 128 + 15 = 143, in the style of a shell.
    emit finished(status == QProcess::NormalExit ? exitCode : 128 + SIGTERM);
}
