#include <QtTest>

#include <QTextCodec>

#include "files/eeprombackup.h"
#include "files/parametrfile.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/childrun.h"
#include "tests/support/testmodel.h"

// The program installed into a temporary prefix and started through its launcher, as from the
// menu, with a temporary home folder.
class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshWorkspace_data();
    void freshWorkspace();
    void userFilesKept();
    void companionOnWorkspace();

private:
    // Starts the launcher, waits for its window, checks the log and closes the window.
    void runLauncher(const QProcessEnvironment &environment, const QString &workspace);
    static QString xdotool(const QStringList &arguments);

    QTemporaryDir root;
    QString prefix;
};

void tst_Install::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "the test needs an X server");
    prefix = root.filePath(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(SD_CMAKE), {QStringLiteral("--install"), QStringLiteral(SD_BINDIR),
                                             QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
}

QString tst_Install::xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

void tst_Install::runLauncher(const QProcessEnvironment &environment, const QString &workspace)
{
    QProcess launcher;
    QProcessEnvironment withWindow = environment;
    withWindow.remove(QStringLiteral("QT_QPA_PLATFORM"));
    launcher.setProcessEnvironment(withWindow);
    launcher.setWorkingDirectory(root.path());
    launcher.start(prefix + QStringLiteral("/bin/setupdevice"), QStringList());
    QVERIFY(launcher.waitForStarted());
    const auto stop = qScopeGuard([&launcher] {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished();
        }
    });

    // The launcher hands its process over to the program, so the window belongs to it.
    QString window;
    const QStringList search = {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(launcher.processId())};
    QTRY_VERIFY_WITH_TIMEOUT(launcher.state() != QProcess::Running || !(window = xdotool(search)).isEmpty(), 20000);
    QVERIFY2(!window.isEmpty(), launcher.readAllStandardError().constData());

    QFile log(workspace + QStringLiteral("/log/setupdevice.log"));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QString logText = QTextCodec::codecForName("CP1251")->toUnicode(log.readAll());
    QVERIFY2(logText.contains(QStringLiteral("Старт приложения в ")), qPrintable(logText));
    QVERIFY2(logText.contains(QStringLiteral("Использую конфигурационный файл:  \"./config/setupdevice.xml\"")),
             qPrintable(logText));

    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.section(QLatin1Char('\n'), 0, 0)});
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardError().constData());
}

void tst_Install::freshWorkspace_data()
{
    QTest::addColumn<QString>("dataHome");  // XDG_DATA_HOME, relative to the temporary root

    QTest::newRow("default under home") << QString();
    QTest::newRow("XDG_DATA_HOME") << "xdg-data";
}

void tst_Install::freshWorkspace()
{
    QFETCH(QString, dataHome);

    const QString home = root.filePath(QStringLiteral("home-") + QTest::currentDataTag());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    QString workspace = home + QStringLiteral("/.local/share/setupdevice");
    if (dataHome.isEmpty()) {
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
    } else {
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(dataHome));
        workspace = root.filePath(dataHome) + QStringLiteral("/setupdevice");
    }

    runLauncher(environment, workspace);
    if (QTest::currentTestFailed())
        return;

    const QDir work(workspace);
    QCOMPARE(QFileInfo(work.filePath(QStringLiteral("config/setupdevice.xml"))).symLinkTarget(),
             prefix + QStringLiteral("/share/setupdevice/setupdevice.xml"));
    QCOMPARE(QFileInfo(work.filePath(QStringLiteral("setupdevice.dll"))).symLinkTarget(),
             prefix + QStringLiteral("/lib/setupdevice/setupdevice.dll"));
    QVERIFY(QFileInfo(work.filePath(QStringLiteral("setupdevice.dll"))).isExecutable());
    // Help locations of the description file are relative to the working directory.
    QVERIFY(QFileInfo::exists(work.filePath(QStringLiteral("help/index.html"))));
    if (!dataHome.isEmpty())
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local/share/setupdevice")));
}

void tst_Install::userFilesKept()
{
    const QString home = root.filePath(QStringLiteral("home-own"));
    const QDir work(home + QStringLiteral("/.local/share/setupdevice"));
    QVERIFY(work.mkpath(QStringLiteral("config")));
    QVERIFY(work.mkpath(QStringLiteral("own-help")));
    const QString ownXml = work.filePath(QStringLiteral("config/setupdevice.xml"));
    QVERIFY(QFile::copy(QStringLiteral(SD_TESTDATA "/install/own.xml"), ownXml));
    QVERIFY(QFile::link(QStringLiteral("own-help"), work.filePath(QStringLiteral("help"))));
    // Left by an installation that is gone: renewed, not kept.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("old/lib/setupdevice/setupdevice.dll")),
                        work.filePath(QStringLiteral("setupdevice.dll"))));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    runLauncher(environment, work.path());
    if (QTest::currentTestFailed())
        return;

    QVERIFY(!QFileInfo(ownXml).isSymLink());
    QFile own(ownXml), fixture(QStringLiteral(SD_TESTDATA "/install/own.xml"));
    QVERIFY(own.open(QIODevice::ReadOnly) && fixture.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), fixture.readAll());
    QFile log(work.filePath(QStringLiteral("log/setupdevice.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QTextCodec::codecForName("CP1251")->toUnicode(log.readAll()).contains(QStringLiteral("Своя вкладка")));
    QCOMPARE(QFileInfo(work.filePath(QStringLiteral("help"))).symLinkTarget(), work.filePath(QStringLiteral("own-help")));
    QCOMPARE(QFileInfo(work.filePath(QStringLiteral("setupdevice.dll"))).symLinkTarget(),
             prefix + QStringLiteral("/lib/setupdevice/setupdevice.dll"));
}

// The companion on the PATH: it prepares and uses the same workspace as the program, takes the
// files it is given from the folder it was started in, and reaches a modem through the installed
// flashing tool.
void tst_Install::companionOnWorkspace()
{
    const QString home = root.filePath(QStringLiteral("home-tool"));
    const QDir work(home + QStringLiteral("/.local/share/setupdevice"));
    const QDir here(root.filePath(QStringLiteral("here")));
    QVERIFY(here.mkpath(QStringLiteral(".")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    const auto run = [&](const QString &program, const QStringList &arguments, QString *out) {
        const ChildRun child = runChild(program, arguments, QByteArray(), environment, here.path());
        *out = QString::fromUtf8(child.out + child.err);
        return child.exitCode;
    };
    const QString companion = prefix + QStringLiteral("/bin/setupdevice-tool");
    const QString description = prefix + QStringLiteral("/share/setupdevice/setupdevice.xml");

    QString out;
    QCOMPARE(run(companion, {QStringLiteral("check")}, &out), 0);
    QCOMPARE(out, QString());
    QCOMPARE(QFileInfo(work.filePath(QStringLiteral("config/setupdevice.xml"))).symLinkTarget(), description);

    QList<Device *> devices;
    QString title;
    QString helpUrl;
    QVERIFY(ConfigReader().read(description, devices, title, helpUrl));
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = Device::findById(devices, QStringLiteral("KVG100"));
    QVERIFY(model);
    for (Parametr *parametr : model->parametrs())
        parametr->setValue(parametr->defaultValue());
    findParametr(model, QStringLiteral("Точка доступа (APN)"))->setValue(QStringLiteral("m2m.installed"));
    QVERIFY(saveParametrFile(here.filePath(QStringLiteral("set.sdp")), model));
    QCOMPARE(run(companion, {QStringLiteral("show"), QStringLiteral("set.sdp")}, &out), 0);
    QVERIFY2(out.startsWith(here.filePath(QStringLiteral("set.sdp: model KVG100"))), qPrintable(out));

    // A virtual modem on the bus: the installed flashing tool, through the workspace's link.
    const QStringList modem = {QStringLiteral("--config"), description, QStringLiteral("--model"),
                               QStringLiteral("KVG100"), QStringLiteral("--eeprom"),
                               here.filePath(QStringLiteral("modem.eeprom")), QStringLiteral("--"), companion};
    QCOMPARE(run(QStringLiteral(VIRTUALMODEM), modem + QStringList{QStringLiteral("write"), QStringLiteral("set.sdp")}, &out), 0);
    const QString backups = work.filePath(eepromBackupDir());
    QVERIFY2(out.contains(QStringLiteral("written and verified, backup ") + backups + QStringLiteral("/KVG100-")),
             qPrintable(out));
    QCOMPARE(QDir(backups).entryList(QDir::Files).size(), 1);
    QCOMPARE(run(QStringLiteral(VIRTUALMODEM), modem + QStringList{QStringLiteral("read"), QStringLiteral("-o"),
                                                                   QStringLiteral("got.sdp")}, &out), 0);
    QCOMPARE(run(companion, {QStringLiteral("diff"), QStringLiteral("set.sdp"), QStringLiteral("got.sdp")}, &out), 0);
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
