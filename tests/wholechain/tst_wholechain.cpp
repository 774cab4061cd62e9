// The whole chain through the real window: the built program under Xvfb beside the virtual modem,
// its flashing tool driving the real avrdude (XMEGA) or dfu-programmer (AVR), driven by xdotool.
#include <QtTest>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTextCodec>

#include <csignal>
#include <memory>

#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"

namespace {

const QString DemoDir = QStringLiteral(SD_DEMODIR);
const QString Sentinel = QStringLiteral("nothing copied");
const int StepTimeoutMs = 20000;

// Places in the main window from its top-left corner, for its default size and fonts-dejavu-core.
const QPoint FirstField(333, 137);
const QPoint WriteButton(45, 17);
const QPoint ReadButton(135, 17);
const QPoint NotificationsBox(12, 544);
const QPoint StatusLine(12, 589);

// Title ends of the program's warning and question boxes.
const QString WarningTitle = QStringLiteral("Ошибочная ситуация");
const QString QuestionTitle = QStringLiteral("Подтверждение");

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int lineCount(const QString &path)
{
    return fileContents(path).count('\n');
}

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    // With standard input open, xdotool waits to read further commands from it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return out;
}

// The program's main window (WM_CLASS instance "setupdevice"), empty while it is not shown.
QString programWindow()
{
    const QStringList arguments{"search", "--onlyvisible", "--classname", "setupdevice"};
    return xdotool(arguments).section('\n', 0, 0);
}

// A shown window whose title contains the text; empty when there is none.
QString windowNamed(const QString &text)
{
    return xdotool({"search", "--onlyvisible", "--name", text}).section('\n', 0, 0);
}

} // namespace

class tst_WholeChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void modemThroughTheWindow_data();
    void modemThroughTheWindow();
    void unknownModemId();
    void twoModemsOnTheBus_data();
    void twoModemsOnTheBus();
    void failuresAreShown_data();
    void failuresAreShown();
    void plugWithoutFlasherWarnsOnce();
    void escapeAsksAboutChanges();
    void invalidValueNeverWritten();

private:
    void prepareWorkspace(const QString &name, const QString &modelId, const QString &storedId);
    // A second modem's EEPROM file, from its model's defaults, with a serial number of its own.
    void prepareSecondModem(const QString &modelId, const QString &serial);
    void startModem(const QString &modelId);
    // A workspace, the program beside one modem of the model (control FIFO "control"), and its page shown.
    void showModem(const QString &name, const QString &modelId);
    // Starts the program beside the virtual modem given these modem options.
    void startModems(const QStringList &modems);
    void control(const QString &commands);
    // The status line's text, copied from the window.
    QString statusLineText();
    // All the text of the widget at place, copied through the X clipboard; Sentinel when none.
    QString copiedText(const QPoint &place);
    // Closes the open box whose title contains titleEnd with Return, its default button; false when none shows.
    bool answerBox(const QString &titleEnd, const QStringList &keys = {QStringLiteral("Return")});
    // The last warning the program showed, as its log keeps it.
    QString lastWarning() const;
    void typeIntoFirstField(const QString &text);
    QPoint at(const QPoint &place) const;
    void click(const QPoint &place);
    // The first row's text, copied from the window through the X clipboard; Sentinel when none.
    QString firstFieldText();
    void screenshot(const QString &name);
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString programLog() const;

    QDir m_dir;
    std::unique_ptr<QProcess> m_modem;
    QString m_window;
    QPoint m_origin;
    QByteArray m_flash;
    Parametr *m_first = nullptr;
    int m_base = 0;
    QList<Device *> m_devices;
};

void tst_WholeChain::initTestCase()
{
    // The description file reader narrates on the debug stream.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY2(qgetenv("QT_QPA_PLATFORM") == "xcb" && !qgetenv("DISPLAY").isEmpty(),
             "run on an X display (CTest runs it under xvfb-run)");
    for (const char *tool : {"xdotool", "import", "avrdude", "dfu-programmer", "umockdev-wrapper"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
}

void tst_WholeChain::cleanup()
{
    if (m_modem) {
        m_modem->terminate();
        if (!m_modem->waitForFinished(10000))
            m_modem->kill();
        m_modem->waitForFinished(5000);
        m_modem.reset();
    }
    qDeleteAll(m_devices);
    m_devices.clear();
    m_window.clear();
}

QString tst_WholeChain::programLog() const
{
    return QTextCodec::codecForName("CP1251")->toUnicode(fileContents(path(QStringLiteral("log/setupdevice.log"))));
}

// A workspace like the demo's, kept with its screenshots in the test's build folder; the tool
// beside the program counts its runs before it hands over to dfutool.
void tst_WholeChain::prepareWorkspace(const QString &name, const QString &modelId, const QString &storedId)
{
    m_dir = QDir(QStringLiteral(WORKDIR "/") + name);
    QVERIFY(m_dir.removeRecursively());
    QVERIFY(m_dir.mkpath(QStringLiteral("config")));
    QVERIFY(m_dir.mkpath(QStringLiteral("log")));
    QVERIFY(QFile::copy(DemoDir + "/config/setupdevice.xml", path("config/setupdevice.xml")));
    QVERIFY(writeFile(path("config/setupdevice.ini"), "[main]\ntemplate=false\n"));
    QVERIFY(QFile::link(QStringLiteral(PROGRAM), path("setupdevice")));
    QVERIFY(writeFile(path("setupdevice.dll"),
                      "#!/bin/sh\necho \"$*\" >> flasher-runs.log\n"
                      "# A file no-flasher hides avrdude and dfu-programmer, as on a machine without them.\n"
                      "[ -e no-flasher ] && PATH=/nonexistent\n"
                      "exec " DFU_TOOL " \"$@\"\n"));
    QVERIFY(QFile::setPermissions(path("setupdevice.dll"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QString title;
    QString helpUrl;
    QVERIFY(ConfigReader().read(path("config/setupdevice.xml"), m_devices, title, helpUrl));
    Device *model = nullptr;
    for (Device *device : qAsConst(m_devices)) {
        if (device->id() == modelId)
            model = device;
    }
    QVERIFY(model);
    m_first = model->parametrs().first();
    m_base = model->baseOffset();

    // The virtual modem makes the EEPROM from the model's defaults; the first row gets a value of its own.
    QProcess create;
    create.setWorkingDirectory(m_dir.path());
    create.start(QStringLiteral(VIRTUAL_MODEM), {"--model", modelId, "--id", storedId, "--eeprom",
                                                 "modem.eeprom", "--unplugged", "--", "true"});
    QVERIFY(create.waitForFinished(20000));
    QCOMPARE(create.exitCode(), 0);
    QByteArray eeprom = fileContents(path("modem.eeprom"));
    QCOMPARE(eeprom.size(), model->eepromMemorySize());
    putField(eeprom, m_base + m_first->offset(), m_first->len(), QStringLiteral("модем-1.ru"));
    QVERIFY(writeFile(path("modem.eeprom"), eeprom));
    m_flash = QByteArray(int(model->eepromMemorySize()) * 32, '\0');
    for (int i = 0; i < m_flash.size(); ++i)
        m_flash[i] = char(i * 29 + (i >> 9));
    QVERIFY(writeFile(path("flash.bin"), m_flash));
}

void tst_WholeChain::startModem(const QString &modelId)
{
    startModems({"--model", modelId, "--eeprom", "modem.eeprom", "--flash", "flash.bin", "--control", "control"});
}

void tst_WholeChain::showModem(const QString &name, const QString &modelId)
{
    prepareWorkspace(name, modelId, modelId);
    if (QTest::currentTestFailed())
        return;
    startModem(modelId);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("модем-1.ru"), StepTimeoutMs);
}

void tst_WholeChain::prepareSecondModem(const QString &modelId, const QString &serial)
{
    QProcess create;
    create.setWorkingDirectory(m_dir.path());
    create.start(QStringLiteral(VIRTUAL_MODEM), {"--model", modelId, "--eeprom", "modem-2.eeprom", "--unplugged", "--", "true"});
    QVERIFY(create.waitForFinished(20000));
    QCOMPARE(create.exitCode(), 0);
    Device *model = nullptr;
    for (Device *device : qAsConst(m_devices)) {
        if (device->id() == modelId)
            model = device;
    }
    QVERIFY(model);
    QByteArray eeprom = fileContents(path("modem-2.eeprom"));
    for (Parametr *parametr : model->parametrs()) {
        if (parametr->name() == QStringLiteral("Серийный номер"))
            putField(eeprom, model->baseOffset() + parametr->offset(), parametr->len(), serial);
    }
    QVERIFY(writeFile(path("modem-2.eeprom"), eeprom));
}

void tst_WholeChain::control(const QString &commands)
{
    QFile fifo(path("control"));
    QVERIFY(fifo.open(QIODevice::WriteOnly));
    QVERIFY(fifo.write(commands.toUtf8() + '\n') > 0);
}

QString tst_WholeChain::statusLineText()
{
    return copiedText(StatusLine);
}

bool tst_WholeChain::answerBox(const QString &titleEnd, const QStringList &keys)
{
    const QString box = windowNamed(titleEnd);
    if (box.isEmpty())
        return false;
    // Without a window manager a click gives the box the keyboard.
    const QString geometry = xdotool({"getwindowgeometry", "--shell", box});
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("X=(\\d+)\\s+Y=(\\d+)")).match(geometry);
    if (!match.hasMatch())
        return false;
    xdotool({"mousemove", QString::number(match.captured(1).toInt() + 4), QString::number(match.captured(2).toInt() + 4),
             "click", "1"});
    xdotool(QStringList{"key"} + keys);
    return true;
}

QString tst_WholeChain::lastWarning() const
{
    const QString log = programLog();
    const int at = log.lastIndexOf(QStringLiteral("Предупреждение: "));
    return at < 0 ? QString() : log.mid(at).section(QLatin1Char('\n'), 0, 0);
}

void tst_WholeChain::typeIntoFirstField(const QString &text)
{
    click(FirstField);
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "10", text});
}

void tst_WholeChain::startModems(const QStringList &modems)
{
    m_modem.reset(new QProcess);
    m_modem->setWorkingDirectory(m_dir.path());
    m_modem->setProcessChannelMode(QProcess::MergedChannels);
    m_modem->setStandardOutputFile(path("virtualmodem.out"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_modem->setProcessEnvironment(env);
    m_modem->start(QStringLiteral(VIRTUAL_MODEM), modems + QStringList{"--", "./setupdevice"});
    QVERIFY(m_modem->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!(m_window = programWindow()).isEmpty(), StepTimeoutMs);
    const QString geometry = xdotool({"getwindowgeometry", "--shell", m_window});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("X=(\\d+)\\s+Y=(\\d+)")).match(geometry);
    QVERIFY2(match.hasMatch(), qPrintable(geometry));
    m_origin = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
}

QPoint tst_WholeChain::at(const QPoint &place) const
{
    return m_origin + place;
}

void tst_WholeChain::click(const QPoint &place)
{
    const QPoint point = at(place);
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

QString tst_WholeChain::firstFieldText()
{
    return copiedText(FirstField);
}

QString tst_WholeChain::copiedText(const QPoint &place)
{
    QGuiApplication::clipboard()->setText(Sentinel);
    click(place);
    xdotool({"key", "ctrl+a", "ctrl+c"});
    QTest::qWait(100);
    return QGuiApplication::clipboard()->text();
}

void tst_WholeChain::screenshot(const QString &name)
{
    QProcess::execute(QStringLiteral("import"), {"-window", "root", path(name + ".png")});
}

void tst_WholeChain::modemThroughTheWindow_data()
{
    QTest::addColumn<QString>("modelId");
    QTest::newRow("XMEGA through avrdude") << "KVG100";
    QTest::newRow("AVR through dfu-programmer") << "KVT2";
}

void tst_WholeChain::modemThroughTheWindow()
{
    QFETCH(QString, modelId);

    prepareWorkspace(QTest::currentDataTag(), modelId, modelId);
    if (QTest::currentTestFailed())
        return;
    const QString eepromFile = path("modem.eeprom");
    const int fieldAt = m_base + m_first->offset();
    startModem(modelId);
    if (QTest::currentTestFailed())
        return;

    // Plugged: the page shows what the virtual modem holds.
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("модем-1.ru"), StepTimeoutMs);
    screenshot("1-plugged");

    // A new value typed into the row, then "Записать": only that field changes in the EEPROM.
    QByteArray expected = fileContents(eepromFile);
    putField(expected, fieldAt, m_first->len(), QStringLiteral("typed.value.ru"));
    click(FirstField);
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", "10", "typed.value.ru"});
    click(WriteButton);
    QTRY_COMPARE_WITH_TIMEOUT(fileContents(eepromFile).toHex(), expected.toHex(), StepTimeoutMs);
    // The flasher verifies after its last page: the file must not change under it before then.
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains(QStringLiteral("Запись в устройство завершена.")), StepTimeoutMs);
    QVERIFY2(!programLog().contains(QStringLiteral("Возникла ошибка записи")), qPrintable(programLog().right(500)));
    QCOMPARE(fileContents(path("flash.bin")), m_flash);
    screenshot("2-written");

    // The EEPROM changed behind the program's back, then "Прочитать": the row follows.
    QByteArray changed = fileContents(eepromFile);
    putField(changed, fieldAt, m_first->len(), QStringLiteral("из-файла.ru"));
    QVERIFY(writeFile(eepromFile, changed));
    click(ReadButton);
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("из-файла.ru"), StepTimeoutMs);
    screenshot("3-read");

    // Unplugged: back to the no-model state, no row to copy from.
    const int connects = programLog().count("Подключено:");
    ::kill(pid_t(m_modem->processId()), SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), Sentinel, StepTimeoutMs);
    screenshot("4-unplugged");

    // Plugged again: the page is built anew from the modem.
    ::kill(pid_t(m_modem->processId()), SIGUSR1);
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("из-файла.ru"), StepTimeoutMs);
    screenshot("5-replugged");
    QCOMPARE(programLog().count("Подключено:"), connects + 1);
    QCOMPARE(fileContents(eepromFile), changed);
    QCOMPARE(fileContents(path("flash.bin")), m_flash);
}

// A modem whose EEPROM holds an id no model has: no page, and the program does not flood.
void tst_WholeChain::unknownModemId()
{
    prepareWorkspace(QStringLiteral("unknown id"), QStringLiteral("KVG100"), QStringLiteral("ZZZ999"));
    if (QTest::currentTestFailed())
        return;
    const QByteArray eeprom = fileContents(path("modem.eeprom"));
    startModem(QStringLiteral("KVG100"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path("flasher-runs.log")) >= 1, StepTimeoutMs);
    QTest::qWait(1000);
    const int runs = lineCount(path("flasher-runs.log"));
    const int logLines = lineCount(path("log/setupdevice.log"));
    screenshot("1-unknown");

    // The window answers input: a click on "Уведомления" repaints it.
    const QImage before(path("1-unknown.png"));
    click(NotificationsBox);
    QTRY_VERIFY_WITH_TIMEOUT((screenshot("2-answered"), QImage(path("2-answered.png")) != before), StepTimeoutMs);
    QCOMPARE(firstFieldText(), Sentinel);

    // Over 10 s: at most 5 flasher runs and 5 more log lines.
    QTest::qWait(10000);
    screenshot("3-after-10s");
    QVERIFY2(lineCount(path("flasher-runs.log")) - runs <= 5,
             qPrintable(QStringLiteral("%1 flasher runs").arg(lineCount(path("flasher-runs.log")) - runs)));
    QVERIFY2(lineCount(path("log/setupdevice.log")) - logLines <= 5,
             qPrintable(QStringLiteral("%1 log lines").arg(lineCount(path("log/setupdevice.log")) - logLines)));
    // The reason, logged once for this plug-in (the window shows it too: see the screenshots).
    const QString log = QTextCodec::codecForName("CP1251")->toUnicode(fileContents(path("log/setupdevice.log")));
    QCOMPARE(log.count(QStringLiteral("ZZZ999")), 1);
    QCOMPARE(fileContents(path("modem.eeprom")), eeprom);
    QCOMPARE(fileContents(path("flash.bin")), m_flash);
}

void tst_WholeChain::twoModemsOnTheBus_data()
{
    QTest::addColumn<QString>("secondModel");
    QTest::addColumn<bool>("swap");

    QTest::newRow("a second KVG100 beside the shown one") << "KVG100" << false;
    QTest::newRow("a KVS1 beside the shown KVG100") << "KVS1" << false;
    QTest::newRow("one KVG100 swapped for another within a poll") << "KVG100" << true;
}

// The page belongs to the modem it was read from: no write reaches another modem on the bus.
void tst_WholeChain::twoModemsOnTheBus()
{
    QFETCH(QString, secondModel);
    QFETCH(bool, swap);

    prepareWorkspace(QTest::currentDataTag(), QStringLiteral("KVG100"), QStringLiteral("KVG100"));
    if (!QTest::currentTestFailed())
        prepareSecondModem(secondModel, QStringLiteral("200000000002"));
    if (QTest::currentTestFailed())
        return;
    const QString firstFile = path("modem.eeprom");
    const QString secondFile = path("modem-2.eeprom");
    const QByteArray firstBefore = fileContents(firstFile);
    const QByteArray secondBefore = fileContents(secondFile);
    startModems({"--model", "KVG100", "--eeprom", "modem.eeprom", "--flash", "flash.bin", "--model", secondModel,
                 "--eeprom", "modem-2.eeprom", "--unplugged", "--control", "control"});
    if (QTest::currentTestFailed())
        return;
    control(QStringLiteral("plug 1"));
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("модем-1.ru"), StepTimeoutMs);

    if (swap) {
        typeIntoFirstField(QStringLiteral("typed.value.ru"));
        control(QStringLiteral("unplug 1; plug 2"));
        // The edit of the modem that left is not dropped without a word: asked first (Save is the
        // default, Tab goes to "Не сохранять"), dropped here.
        QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(QuestionTitle).isEmpty(), StepTimeoutMs);
        screenshot("0-asked");
        QVERIFY(answerBox(QuestionTitle, {QStringLiteral("Tab"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(windowNamed(QuestionTitle).isEmpty(), StepTimeoutMs);
        // The page is built anew for the modem that is plugged now, without the edit.
        QTRY_VERIFY_WITH_TIMEOUT(statusLineText().contains(QStringLiteral("200000000002")), StepTimeoutMs);
        QVERIFY(firstFieldText() != QStringLiteral("typed.value.ru"));
        screenshot("1-swapped");
        const int writes = programLog().count(QStringLiteral("Запись в устройство завершена."));
        click(WriteButton);
        QTRY_COMPARE_WITH_TIMEOUT(programLog().count(QStringLiteral("Запись в устройство завершена.")), writes + 1,
                                  StepTimeoutMs);
        QCOMPARE(fileContents(secondFile).toHex(), secondBefore.toHex());
        QCOMPARE(fileContents(firstFile).toHex(), firstBefore.toHex());
        QVERIFY(windowNamed(WarningTitle).isEmpty());
        return;
    }

    control(QStringLiteral("plug 2"));
    QTRY_VERIFY_WITH_TIMEOUT(statusLineText().contains(QStringLiteral("Подключено модемов: 2")), StepTimeoutMs);
    typeIntoFirstField(QStringLiteral("typed.value.ru"));
    click(WriteButton);
    QByteArray expected = firstBefore;
    putField(expected, m_base + m_first->offset(), m_first->len(), QStringLiteral("typed.value.ru"));
    QTRY_COMPARE_WITH_TIMEOUT(fileContents(firstFile).toHex(), expected.toHex(), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains(QStringLiteral("Запись в устройство завершена.")), StepTimeoutMs);
    QCOMPARE(fileContents(secondFile).toHex(), secondBefore.toHex());
    QVERIFY(windowNamed(WarningTitle).isEmpty());
    screenshot("1-written-beside");

    // The shown modem leaves: the page follows the one left, which still holds what it held.
    control(QStringLiteral("unplug 1"));
    QTRY_VERIFY_WITH_TIMEOUT(statusLineText().contains(QStringLiteral("200000000002")), StepTimeoutMs);
    screenshot("2-the-other");
    QCOMPARE(fileContents(secondFile).toHex(), secondBefore.toHex());
    QCOMPARE(fileContents(path("flash.bin")), m_flash);
}

void tst_WholeChain::failuresAreShown_data()
{
    QTest::addColumn<QString>("modelId");
    // A control command armed before "Записать", or no-flasher before "Прочитать".
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");

    // avrdude sends a page a block; dfu-programmer sends the whole EEPROM in one.
    const QString unplugged = QStringLiteral("модем отключён во время записи");
    QTest::newRow("XMEGA write cut off by an unplug") << "KVG100" << "cut 1 2" << unplugged;
    QTest::newRow("XMEGA write, avrdude killed") << "KVG100" << "kill 1 2" << "программа avrdude завершилась аварийно";
    QTest::newRow("AVR write cut off by an unplug") << "KVT2" << "cut 1 0" << unplugged;
    QTest::newRow("AVR write, dfu-programmer killed") << "KVT2" << "kill 1 0"
                                                      << "программа dfu-programmer завершилась аварийно";
    QTest::newRow("XMEGA read without avrdude") << "KVG100" << "no-flasher"
                                                << "не установлена программа avrdude; установите пакет avrdude";
}

void tst_WholeChain::failuresAreShown()
{
    QFETCH(QString, modelId);
    QFETCH(QString, fault);
    QFETCH(QString, cause);

    showModem(QTest::currentDataTag(), modelId);
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = fileContents(path("modem.eeprom"));
    const bool write = fault != QLatin1String("no-flasher");
    if (write) {
        typeIntoFirstField(QStringLiteral("typed.value.ru"));
        control(fault);
        click(WriteButton);
    } else {
        QVERIFY(writeFile(path("no-flasher"), QByteArray()));
        click(ReadButton);
    }

    // Shown whatever "Уведомления" says (off here): what failed, why, and what to do.
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    screenshot("1-warning");
    const QString text = lastWarning();
    QVERIFY(answerBox(WarningTitle));
    QVERIFY2(text.contains(write ? QStringLiteral("Не удалось записать параметры в модем.")
                                 : QStringLiteral("Не удалось прочитать параметры из модема.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Причина: ") + cause), qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    const QString status = statusLineText();
    QVERIFY2(status.contains(QRegularExpression(QStringLiteral("Ошибка %1 в \\d\\d:\\d\\d:\\d\\d: ")
                                                        .arg(write ? QStringLiteral("записи") : QStringLiteral("чтения"))
                                                + QRegularExpression::escape(cause))),
             qPrintable(status));
    screenshot("2-status");
    if (write) {
        // The modem may be partly written: the box names the backup that puts it back.
        const QStringList backups = QDir(path("backup")).entryList({QStringLiteral("*.sdp")});
        QCOMPARE(backups.size(), 1);
        QVERIFY2(text.contains(QStringLiteral("Модем мог быть записан частично")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("setupdevice-tool restore '%1'").arg(path("backup/" + backups.first()))),
                 qPrintable(text));
    } else {
        QVERIFY2(status.contains(QStringLiteral("Значения на странице не прочитаны из модема")), qPrintable(status));
        QCOMPARE(fileContents(path("modem.eeprom")), before);
    }
    QCOMPARE(fileContents(path("flash.bin")), m_flash);
}

// A modem plugged where avrdude is missing: one warning naming the package, retries stay quiet.
void tst_WholeChain::plugWithoutFlasherWarnsOnce()
{
    prepareWorkspace(QStringLiteral("plug without avrdude"), QStringLiteral("KVG100"), QStringLiteral("KVG100"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(writeFile(path("no-flasher"), QByteArray()));
    startModems({"--model", "KVG100", "--eeprom", "modem.eeprom", "--flash", "flash.bin", "--unplugged", "--control",
                 "control"});
    if (QTest::currentTestFailed())
        return;

    control(QStringLiteral("plug 1"));

    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    screenshot("1-warning");
    const QString cause = QStringLiteral("не установлена программа avrdude; установите пакет avrdude");
    const QString text = lastWarning();
    QVERIFY2(text.contains(QStringLiteral("Модем подключён, но прочитать его параметры не удалось.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Причина: ") + cause), qPrintable(text));
    QVERIFY(answerBox(WarningTitle));
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(statusLineText().startsWith(QStringLiteral("Модем подключён, но не прочитан: ") + cause),
                             StepTimeoutMs);
    screenshot("2-status");

    // The watcher reads it again (after 1 s, then 2 s) without a second warning.
    const int runs = lineCount(path("flasher-runs.log"));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path("flasher-runs.log")) >= runs + 2, StepTimeoutMs);
    QVERIFY(windowNamed(WarningTitle).isEmpty());
    QCOMPARE(programLog().count(QStringLiteral("Модем подключён, но прочитать его параметры не удалось.")), 1);

    // Installed, the modem is taken by itself.
    QVERIFY(QFile::remove(path("no-flasher")));
    QTRY_COMPARE_WITH_TIMEOUT(firstFieldText(), QStringLiteral("модем-1.ru"), 3 * StepTimeoutMs);
    QVERIFY(!statusLineText().contains(QStringLiteral("не прочитан")));
    QVERIFY(windowNamed(WarningTitle).isEmpty());
}

// Escape keeps unwritten edits until the user agrees to drop them; with none it closes at once.
void tst_WholeChain::escapeAsksAboutChanges()
{
    showModem(QStringLiteral("escape"), QStringLiteral("KVG100"));
    if (QTest::currentTestFailed())
        return;
    typeIntoFirstField(QStringLiteral("unsaved.value"));
    xdotool({"key", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(QuestionTitle).isEmpty(), StepTimeoutMs);
    screenshot("1-asked");
    // Return takes the default answer, No: the window and the edit stay.
    QVERIFY(answerBox(QuestionTitle));
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed(QuestionTitle).isEmpty(), StepTimeoutMs);
    QCOMPARE(m_modem->state(), QProcess::Running);
    QCOMPARE(firstFieldText(), QStringLiteral("unsaved.value"));

    // Written, nothing is changed any more: Escape closes the program at once.
    click(WriteButton);
    QTRY_VERIFY_WITH_TIMEOUT(programLog().contains(QStringLiteral("Запись в устройство завершена.")), StepTimeoutMs);
    click(FirstField);
    xdotool({"key", "Escape"});
    QVERIFY(m_modem->waitForFinished(StepTimeoutMs));
    QCOMPARE(m_modem->exitCode(), 0);
}

// What the modem cannot hold never gets in; what breaks its rule is marked and never written.
void tst_WholeChain::invalidValueNeverWritten()
{
    showModem(QStringLiteral("invalid value"), QStringLiteral("KVG100"));
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = fileContents(path("modem.eeprom"));

    // The APN takes Latin letters only: "ß" (no CP1251 code) is refused, the rest gets in and is marked.
    typeIntoFirstField(QStringLiteral("aßb c"));
    QCOMPARE(firstFieldText(), QStringLiteral("ab c"));
    const QString reason = QStringLiteral("Связь › Точка доступа GPRS › Точка доступа (APN): не подходит под шаблон");
    QTRY_VERIFY_WITH_TIMEOUT(statusLineText().contains(QStringLiteral("Неверных значений: 1 (") + reason),
                             StepTimeoutMs);
    screenshot("1-marked");

    const int runs = lineCount(path("flasher-runs.log"));
    click(WriteButton);
    QTRY_VERIFY_WITH_TIMEOUT(!windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    screenshot("2-refused");
    const QString text = lastWarning();
    QVERIFY2(text.contains(QStringLiteral("Запись в модем невозможна")) && text.contains(reason), qPrintable(text));
    QVERIFY(answerBox(WarningTitle));
    QTRY_VERIFY_WITH_TIMEOUT(windowNamed(WarningTitle).isEmpty(), StepTimeoutMs);
    QCOMPARE(lineCount(path("flasher-runs.log")), runs);
    QCOMPARE(fileContents(path("modem.eeprom")).toHex(), before.toHex());
}

QTEST_MAIN(tst_WholeChain)
#include "tst_wholechain.moc"
