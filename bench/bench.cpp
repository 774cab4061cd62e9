// Measures each figure of the performance table against its floor, as alternating pairs in one
// run, and prints median, spread and ratio. bench/run.sh builds it and passes the paths.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QToolButton>
#include <QXmlStreamReader>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "files/appbasename.h"
#include "app/messagehandler.h"
#include "app/stylesheet.h"
#include "files/modelcatalog.h"
#include "files/parametrfile.h"
#include "generator.h"
#include "model/configreader.h"
#include "model/device.h"
#include "ui/setupdevice.h"

namespace {

// One paired measurement: value is the figure under test, floor the reference taken in the same
// round, both in the same unit. report() divides by floor, so it must not be zero.
struct Sample
{
    double value;
    double floor;
};

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the two middle
// values: 1, 2, 4, 10 gives 3. v must hold at least one value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Smallest and largest value as text: 12.34 and 10.06 with one decimal give 10.1–12.3. Needs at
// least one value, as both iterators are dereferenced.
QString spread(const std::vector<double> &v, int decimals)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1–%2").arg(*lo, 0, 'f', decimals).arg(*hi, 0, 'f', decimals);
}

// One line of the table: the figure and its floor, medians with their range, the median ratio.
void report(const QString &figure, const QString &unit, const std::vector<Sample> &samples,
            int decimals, const QString &goal)
{
    // The ratio is taken inside each pair before the median, so a slow spell that hits both halves
    // largely cancels out. It can differ from the ratio of the printed medians: pairs 10/5, 12/4
    // and 20/10 have ratios 2, 3 and 2, median 2, while the medians 12 and 5 would give 2.4.
    std::vector<double> values, floors, ratios;
    for (const Sample &s : samples) {
        values.push_back(s.value);
        floors.push_back(s.floor);
        ratios.push_back(s.value / s.floor);
    }
    printf("| %s | %s %s (%s) | %s %s (%s) | %.2f | %s |\n", qPrintable(figure),
           qPrintable(QString::number(median(values), 'f', decimals)), qPrintable(unit),
           qPrintable(spread(values, decimals)),
           qPrintable(QString::number(median(floors), 'f', decimals)), qPrintable(unit),
           qPrintable(spread(floors, decimals)), median(ratios), qPrintable(goal));
    // Output into a file or pipe is buffered in blocks. Without this a finished row would appear
    // late, and could be lost if a later figure ends in qFatal().
    fflush(stdout);
}

// Seconds on the monotonic clock, which a change of the system time does not move; only
// differences between two calls mean anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What one child process cost: wall time from just before the fork until it was reaped, and its
// peak resident memory.
struct Run
{
    double seconds = 0;
    double peakMiB = 0;
};

// In a forked child before its exec: works in dir, prints nothing, needs no display.
void quietChildIn(const QByteArray &dir)
{
    // _exit() skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be written a second time. The nonzero code lets spawn() notice the failure.
    if (chdir(dir.constData()) != 0)
        _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    // The new descriptors 1 and 2 survive the exec, so the program started next inherits them, as
    // it does the directory and the environment.
    dup2(null, 1);
    dup2(null, 2);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Runs program (named argv0) in dir until it exits; its time and peak resident memory.
Run spawn(const QString &program, const QString &argv0, const QString &dir, const QString &preload)
{
    const QByteArray path = program.toLocal8Bit();
    const QByteArray name = argv0.toLocal8Bit();
    const QByteArray where = dir.toLocal8Bit();
    const QByteArray preloadVar = "LD_PRELOAD=" + preload.toLocal8Bit();
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        quietChildIn(where);
        // putenv() keeps the pointer, not a copy, so preloadVar must stay alive until the exec.
        // Setting it in the child leaves the benchmark's own environment without the preload.
        putenv(const_cast<char *>(preloadVar.constData()));
        execl(path.constData(), name.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4() gives the usage of this one child. getrusage() for children would give the largest
    // peak among all those reaped so far, and the large run would hide the smaller ones.
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = now() - start;
    // Linux reports ru_maxrss in KiB: 51200 becomes 50 MiB.
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    // A failed run would give a meaningless time, so it stops the whole benchmark. The number
    // printed is the raw wait status: exit code 127 shows as 32512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("%s ended with status %d", path.constData(), status);
    return run;
}

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy() does not overwrite, so an older copy has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A working directory laid out as the program expects: config/, log/ and help/.
QString workspace(const QString &root, const QString &name)
{
    const QString dir = root + QLatin1Char('/') + name;
    QDir().mkpath(dir + QStringLiteral("/config"));
    QDir().mkpath(dir + QStringLiteral("/log"));
    return dir;
}

// Compares whole runs of the program, from fork to exit, with those of a bare dialog program under
// the same preload and in the same directory. A third run, on a large generated description, is
// measured for memory alone.
void startup(const QString &root, const QString &source, const QString &binDir, int pairs)
{
    const QString demo = workspace(root, QStringLiteral("demo"));
    copyFile(source + QStringLiteral("/demo/config/setupdevice.xml"), demo + QStringLiteral("/config/setupdevice.xml"));
    copyFile(source + QStringLiteral("/demo/config/setupdevice.ini"), demo + QStringLiteral("/config/setupdevice.ini"));
    const QString large = workspace(root, QStringLiteral("large"));
    if (!writeDescription(large + QStringLiteral("/config/setupdevice.xml"), 100, 500, 10, 50))
        qFatal("cannot write the large description");

    const QString program = binDir + QStringLiteral("/setupdevice");
    const QString floorProgram = binDir + QStringLiteral("/bench/bench_floordialog");
    const QString preload = binDir + QStringLiteral("/bench/libbench_paintwatch.so");
    std::vector<Sample> time, memory, largeMemory;
    // One run of each first, so that neither pays for a cold disk cache.
    spawn(program, QStringLiteral("setupdevice"), demo, preload);
    spawn(floorProgram, QStringLiteral("floordialog"), demo, preload);
    for (int i = 0; i < pairs; ++i) {
        // The three runs of a round follow one another, so slow drift of the machine touches them
        // alike. The one bare run serves as the floor of all three samples.
        const Run app = spawn(program, QStringLiteral("setupdevice"), demo, preload);
        const Run bare = spawn(floorProgram, QStringLiteral("floordialog"), demo, preload);
        const Run big = spawn(program, QStringLiteral("setupdevice"), large, preload);
        time.push_back({app.seconds * 1000, bare.seconds * 1000});
        memory.push_back({app.peakMiB, bare.peakMiB});
        largeMemory.push_back({big.peakMiB, bare.peakMiB});
    }
    report(QStringLiteral("start-up to the first painted window, demo, offscreen (vs bare QDialog)"),
           QStringLiteral("ms"), time, 1, QStringLiteral("≤ 1.3"));
    report(QStringLiteral("peak memory at that start-up (vs bare QDialog)"), QStringLiteral("MiB"),
           memory, 1, QStringLiteral("report"));
    report(QStringLiteral("peak memory at start-up, 100 × 500 description (vs bare QDialog)"),
           QStringLiteral("MiB"), largeMemory, 1, QStringLiteral("report"));
}

// Every token of the file, nothing kept: the least any reader of it must do.
double bareXmlPass(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    QXmlStreamReader xml(&file);
    // Counting makes the pass ask for attributes and text as well as step over tokens. The total
    // itself matters only for the check after the loop.
    qint64 tokens = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement())
            tokens += xml.attributes().size();
        else if (xml.isCharacters())
            tokens += xml.text().size();
        ++tokens;
    }
    if (xml.hasError() || tokens == 0)
        qFatal("the bare pass failed");
    return timer.nsecsElapsed() / 1e6;
}

// Milliseconds ConfigReader takes to read the file into a fresh list. The expected 100 models must
// match the count reader() asks writeDescription() for.
double readDescription(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    if (!ConfigReader().read(path, devices, title, helpUrl) || devices.size() != 100)
        qFatal("the reader failed");
    // The clock is read before the models are deleted, so freeing them is not counted; the list
    // owns nothing, hence qDeleteAll().
    const double ms = timer.nsecsElapsed() / 1e6;
    qDeleteAll(devices);
    return ms;
}

// Times the same file twice over, first with the program's log handler and then with one that
// drops messages, each read paired with a bare pass. The difference between the two rows is what
// the handler costs.
void reader(const QString &root, int pairs)
{
    const QString dir = workspace(root, QStringLiteral("reader"));
    const QString path = dir + QStringLiteral("/config/large.xml");
    if (!writeDescription(path, 100, 500, 10, 50))
        qFatal("cannot write the large description");
    const QString previous = QDir::currentPath();
    // messageHandler() opens log/<appBaseName>.log relative to the current directory, so both the
    // directory and the name must be set before it is installed.
    QDir::setCurrent(dir);
    // The log on, its copy on standard error into a file as from a terminal that is not watched.
    appBaseName = QStringLiteral("bench");
    fflush(stderr);
    // A duplicate of the real standard error, kept so that it can be put back after the
    // measurement.
    const int savedErr = dup(2);
    const int logErr = open("log/stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(logErr, 2);
    const QtMessageHandler before = qInstallMessageHandler(messageHandler);
    std::vector<Sample> on, off;
    // One unmeasured run of each warms the file cache and opens the log, so the first pair does
    // not pay for it.
    readDescription(path);
    bareXmlPass(path);
    for (int i = 0; i < pairs; ++i) {
        const double read = readDescription(path);
        const double bare = bareXmlPass(path);
        on.push_back({read, bare});
    }
    // Messages are still composed and handed over; just the stamping, encoding and writing fall
    // away.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    for (int i = 0; i < pairs; ++i) {
        const double read = readDescription(path);
        const double bare = bareXmlPass(path);
        off.push_back({read, bare});
    }
    qInstallMessageHandler(before);
    // The handler may leave its copy in stdio's buffer. It must go out before descriptor 2 is
    // switched back, or the rest of the log would appear on the real standard error.
    fflush(stderr);
    dup2(savedErr, 2);
    ::close(savedErr);
    ::close(logErr);
    QDir::setCurrent(previous);
    report(QStringLiteral("reading a 100 × 500 description over 10 tabs, log on (vs bare QXmlStreamReader pass)"),
           QStringLiteral("ms"), on, 1, QStringLiteral("≤ 2.0"));
    report(QStringLiteral("the same, log off"), QStringLiteral("ms"), off, 1, QStringLiteral("–"));
}

// Posted events handled, deferred deletions done, and one paint of the window.
void settle(QWidget *window)
{
    // processEvents() does not carry out deleteLater(), so deferred deletions are sent by name.
    // repaint() paints at once instead of posting an update, which keeps the painting inside the
    // caller's measured time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    window->repaint();
}

// The scroll area both floors share; fill lays the rows into the content's layout. The content is in
// its place before the rows, as on the page: moving a filled one there styles every row again.
double floorScroll(QWidget *window, const std::function<void(QWidget *content)> &fill)
{
    QElapsedTimer timer;
    timer.start();
    auto *scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    scroll->setWidget(content);
    fill(content);
    window->layout()->addWidget(scroll);
    settle(window);
    // The clock stops after the first paint. Removing the scroll area is not counted, but has to
    // happen so that the next build starts with an empty window.
    const double ms = timer.nsecsElapsed() / 1e6;
    delete scroll;
    settle(window);
    return ms;
}

// The plainest form that shows the same names and values: one label and one line edit a parameter.
// The window needs a layout already, because floorScroll() adds to it.
double floorPage(QWidget *window, const Device *device)
{
    return floorScroll(window, [device](QWidget *content) {
        auto *form = new QFormLayout(content);
        for (const Parametr *parametr : device->parametrs())
            form->addRow(new QLabel(parametr->name()), new QLineEdit(parametr->value()));
    });
}

// The widgets of the page's rows with nothing of ours: a word-wrapped rich-text name, an editor
// with two hidden trailing actions and a hidden button, in a row widget of its own, with the
// page's sizes and spacing (a name without its minimum width is laid out more often).
double rowFloorPage(QWidget *window, const Device *device)
{
    return floorScroll(window, [device](QWidget *content) {
        // Made once, in the unmeasured first build in page(), so no measured build pays for
        // loading the icon.
        static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton);
        auto *rows = new QVBoxLayout(content);
        rows->setSpacing(1);
        rows->setContentsMargins(3, 3, 3, 3);
        for (const Parametr *parametr : device->parametrs()) {
            auto *row = new QWidget(content);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(2, 2, 2, 2);
            auto *name = new QLabel(row);
            name->setMinimumSize(160, 0);
            name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            name->setTextFormat(Qt::RichText);
            name->setWordWrap(true);
            name->setText(parametr->name());
            auto *value = new QLineEdit(parametr->value(), row);
            for (int i = 0; i < 2; ++i) {
                auto *action = new QAction(icon, QString(), value);
                value->addAction(action, QLineEdit::TrailingPosition);
                action->setVisible(false);
            }
            auto *button = new QToolButton(row);
            button->hide();
            layout->addWidget(name);
            layout->addWidget(value);
            layout->addWidget(button);
            rows->addWidget(row);
        }
    });
}

// Times the program's own page for one model with the given number of parameters against two
// floors, a plain form and the same widgets without the program's classes. goal belongs to the
// first comparison, rowGoal to the second.
void page(const QString &root, int pairs, int parametrs, const QString &figure, const QString &goal,
          const QString &rowGoal)
{
    const QString dir = workspace(root, QStringLiteral("page%1").arg(parametrs));
    if (!writeDescription(dir + QStringLiteral("/config/bench.xml"), 1, parametrs, 0, 20))
        qFatal("cannot write the page description");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir);
    appBaseName = QStringLiteral("bench");
    // Messages are dropped, so that logging does not count as page building.
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    {
        // The inner scope destroys both windows before the message handler and the current
        // directory are put back.
        SetupDevice window;
        if (!window.isConfigRead() || window.devices().size() != 1)
            qFatal("the page description was not read");
        Device *device = window.devices().first();
        window.resize(1000, 700);
        window.show();
        // Same size as the program's window, so that layout and painting cover an equal area in
        // both.
        QWidget floorWindow;
        floorWindow.setLayout(new QVBoxLayout);
        floorWindow.resize(1000, 700);
        floorWindow.show();
        settle(&window);
        settle(&floorWindow);

        // Builds the page and paints it on the clock, then clears it off the clock, so that each
        // call starts from an empty window.
        const auto build = [&]() {
            QElapsedTimer timer;
            timer.start();
            window.updateGUI(device);
            settle(&window);
            const double ms = timer.nsecsElapsed() / 1e6;
            window.cleanup();
            settle(&window);
            return ms;
        };
        // Unmeasured first builds: what Qt and the program set up once is paid here.
        build();
        floorPage(&floorWindow, device);
        rowFloorPage(&floorWindow, device);
        // Each page build is paired with both floors, built right after it.
        std::vector<Sample> form, rows;
        for (int i = 0; i < pairs; ++i) {
            // The same build time goes into both lists, so the two rows of the table differ in
            // their floor alone.
            const double built = build();
            form.push_back({built, floorPage(&floorWindow, device)});
            rows.push_back({built, rowFloorPage(&floorWindow, device)});
        }
        report(figure + QStringLiteral(" (vs %1 QLabel + QLineEdit rows in a QFormLayout in a QScrollArea)").arg(parametrs),
               QStringLiteral("ms"), form, 1, goal);
        report(QStringLiteral("the same (vs the same row widgets in bare Qt)"), QStringLiteral("ms"), rows, 1, rowGoal);
    }
    qInstallMessageHandler(before);
    QDir::setCurrent(previous);
}

// Eight USB devices that match no model, in umockdev's record format.
QByteArray unlistedDevices()
{
    QByteArray records;
    for (int i = 0; i < 8; ++i) {
        // Gives the eight devices different ids, 0x1000 to 0x1007. The two bytes go into the
        // descriptor low byte first, as USB stores them, each padded to two digits: 0x1003 becomes
        // 0310.
        const int pid = 0x1000 + i;
        const QByteArray descriptor = QByteArray("12010002000000403412")
                + QByteArray::number(pid & 0xFF, 16).rightJustified(2, '0')
                + QByteArray::number(pid >> 8, 16).rightJustified(2, '0')
                + "0000000000010902120001010080320904000000FF000000";
        // Device numbers start at 2 and ports at 1: the first record is port 1-1 at 001/002. The
        // path, the node name and the devnum attribute must agree on them.
        records += "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" + QByteArray::number(i + 1) + "\n"
                "N: bus/usb/001/" + QByteArray::number(i + 2).rightJustified(3, '0') + "\n"
                "E: DEVNAME=/dev/bus/usb/001/" + QByteArray::number(i + 2).rightJustified(3, '0') + "\n"
                "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n"
                "A: busnum=1\\n\nA: devnum=" + QByteArray::number(i + 2) + "\\n\n"
                "H: descriptors=" + descriptor.toUpper() + "\n\n";
    }
    return records;
}

// User plus system time a process has used so far, in seconds, or -1 when its stat file cannot be
// opened.
double cpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces, so splitting starts after
    // the last one. Index 0 is then the state, 11 and 12 the user and system ticks; at 100 ticks a
    // second, 150 and 50 give 2 seconds.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// CPU time (user and system) of one run of program with arguments, in ms; it must end with exitCode.
double processCost(const QString &program, const QStringList &arguments, int exitCode)
{
    // words owns the bytes and argv just points into them, so words must not change once argv is
    // filled.
    QList<QByteArray> words{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        words.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    // execv() finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != exitCode)
        qFatal("%s ended with status %d", argv[0], status);
    // Adds seconds and microseconds as milliseconds: 0 s and 4500 µs is 4.5. CPU time leaves out
    // waiting, which wall time would include.
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The flashing tool starting and printing its usage, against a bare Qt Core program doing the same: the
// cost paid for every read and write of a modem. Each sample is the mean of a batch of runs.
void flasher(const QString &binDir, int pairs)
{
    const int runs = 20;
    const QString tool = binDir + QStringLiteral("/flasher/dfutool");
    const QString floor = binDir + QStringLiteral("/bench/bench_floorcore");
    std::vector<Sample> samples;
    for (int i = 0; i < pairs; ++i) {
        double own = 0;
        double bare = 0;
        for (int r = 0; r < runs; ++r) {
            // Tool and floor alternate inside the batch too. Both must end with code 2, otherwise
            // processCost() stops the benchmark. With 9 pairs this makes 9 × 20 × 2 = 360
            // processes.
            own += processCost(tool, {}, 2);
            bare += processCost(floor, {}, 2);
        }
        samples.push_back({own / runs, bare / runs});
    }
    report(QStringLiteral("the flashing tool starting and printing its usage, CPU a run (vs a bare Qt Core "
                          "program printing as much)"),
           QStringLiteral("ms"), samples, 2, QStringLiteral("≤ 1.3"));
}

// The program in modem mode with eight unlisted devices plugged: its CPU share while idle.
void idle(const QString &root, const QString &source, const QString &binDir, int seconds)
{
    const QString dir = workspace(root, QStringLiteral("idle"));
    // No settings file is copied, unlike in startup(): a missing template switch reads as false,
    // which leaves the program in modem mode.
    copyFile(source + QStringLiteral("/demo/config/setupdevice.xml"), dir + QStringLiteral("/config/setupdevice.xml"));
    QFile devices(dir + QStringLiteral("/devices.umockdev"));
    devices.open(QIODevice::WriteOnly);
    devices.write(unlistedDevices());
    // Closing writes the buffered records out before umockdev-run, started below, reads them.
    devices.close();
    const QByteArray program = (binDir + QStringLiteral("/setupdevice")).toLocal8Bit();
    const QByteArray where = dir.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        quietChildIn(where);
        execlp("umockdev-run", "umockdev-run", "-d", "devices.umockdev", "--", program.constData(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // umockdev-run starts the program as its child; wait for it to be there and settled.
    QThread::sleep(3);
    pid_t child = -1;
    // The kernel lists the child pids here, separated by spaces; the first is taken. Empty text
    // converts to 0, which the check below treats as not started.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly))
        child = children.readAll().trimmed().split(' ').first().toInt();
    if (child <= 0)
        qFatal("the program did not start under umockdev-run");
    const double cpuBefore = cpuSeconds(child);
    const double start = now();
    QThread::sleep(seconds);
    // CPU seconds over wall seconds, as a percentage of one core: 0.05 s used in 10 s is 0.5. The
    // real elapsed time is the divisor, since a sleep may last longer than asked.
    const double share = (cpuSeconds(child) - cpuBefore) / (now() - start) * 100;
    // The program is ended, not umockdev-run, which follows its child; waitpid() then reaps it.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    printf("| idle, modem mode, 8 unlisted USB devices (umockdev), %d s | %.2f %% of a core | – | – | ≤ 1 %% |\n",
           seconds, share);
    fflush(stdout);
}

} // namespace

// Seconds from plugging count virtual modems in at once until the station has written and verified
// them all; -1 when it did not.
double stationBatch(const QString &work, const QString &binDir, int count)
{
    // Drops the memory files of the batch before, so that batches start from the same state.
    for (const QString &name : QDir(work).entryList({QStringLiteral("*.eeprom")}, QDir::Files))
        QFile::remove(work + QLatin1Char('/') + name);
    QProcess line;
    line.setWorkingDirectory(work);
    // One stream: waitForReadyRead() watches only the channel read.
    line.setProcessChannelMode(QProcess::MergedChannels);
    // The modems start unplugged and wait for commands on the control file, so the bus and the
    // station are running before the clock starts. What follows the double dash is the station's
    // own command line.
    line.start(binDir + QStringLiteral("/tools/virtualmodem/setupdevice-virtualmodem"),
               {QStringLiteral("--config"), QStringLiteral("config/setupdevice.xml"), QStringLiteral("--model"),
                QStringLiteral("KVG100"), QStringLiteral("--eeprom"), QStringLiteral("modem.eeprom"),
                QStringLiteral("--count"), QString::number(count), QStringLiteral("--unplugged"),
                QStringLiteral("--control"), QStringLiteral("control"), QStringLiteral("--"),
                binDir + QStringLiteral("/cli/setupdevice-tool"), QStringLiteral("station"), QStringLiteral("line.sdp")});
    // Asks for an orderly end, gives it a minute, then kills. The last wait collects a killed
    // process and returns at once for one already finished.
    const auto finish = [&line] {
        ::kill(pid_t(line.processId()), SIGINT);
        if (!line.waitForFinished(60000))
            line.kill();
        line.waitForFinished();
    };
    QByteArray out;
    // Output is gathered, not checked piece by piece, so a phrase split between two reads is still
    // found. The 30 seconds limit each silence, not the whole wait.
    while (!out.contains("interrupt to stop")) {
        if (!line.waitForReadyRead(30000)) {
            finish();
            return -1;
        }
        out += line.readAllStandardOutput();
    }
    // All commands go out as one line, so the modems are plugged together: a count of 3 gives plug
    // 1;plug 2;plug 3.
    QStringList plugs;
    for (int i = 1; i <= count; ++i)
        plugs << QStringLiteral("plug %1").arg(i);
    QFile control(work + QStringLiteral("/control"));
    const double start = now();
    if (!control.open(QIODevice::WriteOnly) || control.write((plugs.join(QLatin1Char(';')) + QLatin1Char('\n')).toUtf8()) < 0) {
        finish();
        return -1;
    }
    // QFile buffers the line; closing pushes it out.
    control.close();
    // The phrase is expected once for each modem. A failure in the text gathered so far, or a
    // minute of silence, ends the batch with -1.
    while (out.count("written and verified") < count) {
        if (!line.waitForReadyRead(60000) || out.contains("FAILED") || out.contains("refused")) {
            fprintf(stderr, "station: %s\n", out.constData());
            finish();
            return -1;
        }
        out += line.readAllStandardOutput();
    }
    // Read before finish(), so that shutting down is not counted.
    const double seconds = now() - start;
    finish();
    return seconds;
}

// Milliseconds the bare flashing tool takes to read, write and read back count modems at once, each at its
// own place, beside the virtual modem: what the virtual bus itself allows; -1 when a run failed.
double flasherBatch(const QString &work, const QString &binDir, int count)
{
    // Turns a node such as /dev/bus/usb/001/002 into the place usb:001:002 and runs one background
    // chain for each place. A step that fails skips the rest of its chain and prints failed. The
    // clock runs inside the script, so starting the bus is left out; arg() fills %1 and leaves the
    // date formats alone.
    const QString script = QStringLiteral(
        "places=$(for d in /dev/bus/usb/*/*; do echo \"usb:$(basename $(dirname $d)):$(basename $d)\"; done | head -%1)\n"
        "start=$(date +%s%N); i=0\n"
        "for p in $places; do i=$((i+1)); (./setupdevice.dll DeviceDFU.exe atxmega32a4u read --eeprom $p > m$i.hex &&\n"
        "  ./setupdevice.dll DeviceDFU.exe atxmega32a4u flash --eeprom --force STDIN $p < m$i.hex 2>/dev/null &&\n"
        "  ./setupdevice.dll DeviceDFU.exe atxmega32a4u read --eeprom $p > /dev/null || echo failed) & done\n"
        "wait; echo \"ms $(( ($(date +%s%N) - start) / 1000000 ))\"\n").arg(count);
    QProcess bus;
    bus.setWorkingDirectory(work);
    bus.start(binDir + QStringLiteral("/tools/virtualmodem/setupdevice-virtualmodem"),
              {QStringLiteral("--config"), QStringLiteral("config/setupdevice.xml"), QStringLiteral("--model"),
               QStringLiteral("KVG100"), QStringLiteral("--eeprom"), QStringLiteral("modem.eeprom"),
               QStringLiteral("--count"), QString::number(count), QStringLiteral("--"), QStringLiteral("sh"),
               QStringLiteral("-c"), script});
    if (!bus.waitForFinished(120000))
        return -1;
    const QByteArray out = bus.readAllStandardOutput();
    const int at = out.indexOf("ms ");
    // The script prints milliseconds, the result is in seconds like that of stationBatch(): ms
    // 8500 gives 8.5.
    return out.contains("failed") || at < 0 ? -1 : out.mid(at + 3).trimmed().toDouble() / 1000.0;
}

// The station writing eight modems plugged at once, against one modem alone, in alternating pairs.
void station(const QString &root, const QString &source, const QString &binDir, int pairs)
{
    const QString work = root + QStringLiteral("/station");
    QString error;
    ModelCatalog catalog;
    // The steps run in order and stop at the first that fails. The link gives the flashing tool
    // the name the script in flasherBatch() calls. A failure here ends this figure, not the
    // benchmark.
    if (!QDir().mkpath(work + QStringLiteral("/config"))
            || !QFile::copy(source + QStringLiteral("/demo/config/setupdevice.xml"), work + QStringLiteral("/config/setupdevice.xml"))
            || !QFile::link(binDir + QStringLiteral("/flasher/dfutool"), work + QStringLiteral("/setupdevice.dll"))
            || !catalog.read(work + QStringLiteral("/config/setupdevice.xml"), &error)) {
        fprintf(stderr, "station: no workspace %s\n", qPrintable(error));
        return;
    }
    Device *model = catalog.byId(QStringLiteral("KVG100"));
    ModelCatalog::fillDefaults(model);
    // stationBatch() passes this file to the station by its bare name, which works because the
    // process runs in the same directory.
    if (!saveParametrFile(work + QStringLiteral("/line.sdp"), model, &error)) {
        fprintf(stderr, "station: %s\n", qPrintable(error));
        return;
    }
    const int many = 8;
    std::vector<Sample> samples;
    std::vector<Sample> bare;
    for (int i = 0; i < pairs; ++i) {
        const double one = stationBatch(work, binDir, 1);
        const double all = stationBatch(work, binDir, many);
        const double bareOne = flasherBatch(work, binDir, 1);
        const double bareAll = flasherBatch(work, binDir, many);
        // Catches the -1 of a failed batch as well as a zero, which report() could not divide by.
        if (one <= 0 || all <= 0 || bareOne <= 0 || bareAll <= 0) {
            fprintf(stderr, "station: a batch failed\n");
            return;
        }
        // The floor is one modem alone, so the ratio tells how much longer eight take: 12 s
        // against 10 s is 1.2, and 1 would mean that the others cost no extra time.
        samples.push_back({all, one});
        bare.push_back({bareAll, bareOne});
    }
    report(QStringLiteral("the station writing and verifying %1 modems plugged at once (floor: one modem alone)").arg(many),
           QStringLiteral("s"), samples, 2, QStringLiteral("≤ 1.5"));
    report(QStringLiteral("the bare flashing tool reading, writing and reading back %1 modems at once (floor: one)").arg(many),
           QStringLiteral("s"), bare, 2, QStringLiteral("report"));
    std::vector<double> batches;
    for (const Sample &s : samples)
        batches.push_back(s.value);
    // Batches an hour times modems a batch: a median of 12 s gives 8 × 3600 / 12 = 2400.
    printf("\nstation on the virtual bus: %.0f modems per hour at %d at once (median batch %.2f s)\n\n",
           many * 3600.0 / median(batches), many, median(batches));
    fflush(stdout);
}

// Either writes one generated description and ends, or runs the chosen figures in a fixed order
// and prints a table row for each result. Figures can be named only after PAIRS, as names are read
// from the fourth argument on.
int main(int argc, char *argv[])
{
    // Handled before the application object exists, as generating needs no windows. The seven
    // words are the program, generate, four counts and the file.
    if (argc >= 7 && QByteArray(argv[1]) == "generate") {
        return writeDescription(QString::fromLocal8Bit(argv[6]), atoi(argv[2]), atoi(argv[3]),
                                atoi(argv[4]), atoi(argv[5])) ? 0 : 1;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s SOURCE_DIR BUILD_DIR [PAIRS] [figures...]\n"
                        "       %s generate MODELS PARAMETRS TABS GROUPS FILE\n", argv[0], argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString binDir = QString::fromLocal8Bit(argv[2]);
    // Must be at least 1, because the medians need a sample. An odd count such as 9 makes each
    // median a measured value, not a mean of two.
    const int pairs = argc > 3 ? atoi(argv[3]) : 9;
    QStringList figures;
    for (int i = 4; i < argc; ++i)
        figures << QString::fromLocal8Bit(argv[i]);
    const auto wanted = [&figures](const char *name) {
        return figures.isEmpty() || figures.contains(QLatin1String(name));
    };

    // Qt picks its platform when the application object is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees the program name alone and does not parse the benchmark's arguments. It keeps a
    // reference to this count, which therefore has to outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The sheet applies to the floor windows as well, so both sides of a page comparison pay for
    // styling.
    app.setStyleSheet(applicationStyleSheet());
    // Holds the workspaces of all figures and is removed with them when main() returns.
    QTemporaryDir root;

    printf("| figure | measured: median (range) | floor: median (range) | ratio | goal |\n"
           "|---|---|---|---|---|\n");
    if (wanted("startup"))
        startup(root.path(), source, binDir, pairs);
    if (wanted("reader"))
        reader(root.path(), pairs);
    if (wanted("page"))
        page(root.path(), pairs, 2000,
             QStringLiteral("building the page of a 2000-parameter model (20 groups), shown and laid out"),
             QStringLiteral("report"), QStringLiteral("≤ 1.2"));
    // Named apart as well, so that a profile of the page can leave the large one out.
    if (wanted("page") || figures.contains(QLatin1String("page200")))
        page(root.path(), pairs, 200, QStringLiteral("the same with 200 parameters"), QStringLiteral("–"),
             QStringLiteral("–"));
    if (wanted("idle"))
        idle(root.path(), source, binDir, 10);
    if (wanted("flasher"))
        flasher(binDir, pairs);
    if (wanted("station"))
        station(root.path(), source, binDir, pairs);
    return 0;
}
