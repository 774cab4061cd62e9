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

private:
    void prepareWorkspace(const QString &name, const QString &modelId, const QString &storedId);
    void startModem(const QString &modelId);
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
                      "#!/bin/sh\necho \"$*\" >> flasher-runs.log\nexec " DFU_TOOL " \"$@\"\n"));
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
    m_modem.reset(new QProcess);
    m_modem->setWorkingDirectory(m_dir.path());
    m_modem->setProcessChannelMode(QProcess::MergedChannels);
    m_modem->setStandardOutputFile(path("virtualmodem.out"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_modem->setProcessEnvironment(env);
    m_modem->start(QStringLiteral(VIRTUAL_MODEM), {"--model", modelId, "--eeprom", "modem.eeprom",
                                                   "--flash", "flash.bin", "--", "./setupdevice"});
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
    QGuiApplication::clipboard()->setText(Sentinel);
    click(FirstField);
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

QTEST_MAIN(tst_WholeChain)
#include "tst_wholechain.moc"
