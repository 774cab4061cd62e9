/*
 * Starts the built program as a separate process on a private Xvfb and checks its error box from
 * two sides: the boxprobe plugin reports the contents through a file, while xdotool finds the
 * window and closes it with a key. The other test makes Qt's dialogs inside the test process and
 * compares their button texts. Both depend on initTestCase(), which installs the translation and
 * stores the display that xdotool and the program are given.
 */
#include <QtTest>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "app/qttranslations.h"

namespace {

const QString program = QStringLiteral(SD_BINDIR "/setupdevice");

} // namespace

// The real program, started where there is no description file, on a private X server.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void missingDescriptionFile_data();
    void missingDescriptionFile();
    void standardDialogsInRussian_data();
    void standardDialogsInRussian();

private:
    QString xdotool(const QStringList &arguments);

    // Lives as long as the test object, so one server serves all rows; cleanupTestCase() ends it.
    QProcess xserver;
    // Display name such as ":99", set once by initTestCase().
    QString display;
};

void tst_Startup::initTestCase()
{
    // The step start-up takes before its first window, for the dialogs this process makes.
    QVERIFY2(installQtTranslations(qApp), "qtbase_ru is missing: install qttranslations5-l10n");
    QVERIFY(QFile::exists(program));
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QFAIL("Xvfb and xdotool are needed");
    // Xvfb picks a free display itself and tells its number.
    xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"),
                                           // A server resetting after its last client refuses the next one.
                                           QStringLiteral("-noreset")});
    QVERIFY(xserver.waitForStarted());
    QByteArray number;
    // The number comes as a line on standard output, possibly in pieces, so reading goes on until
    // the newline. Each wait lasts up to 10 seconds; a timeout leaves no newline and the next
    // check fails. "99\n" becomes ":99".
    while (!number.contains('\n') && xserver.waitForReadyRead(10000))
        number += xserver.readAllStandardOutput();
    QVERIFY2(number.contains('\n'), "Xvfb did not tell its display");
    display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

void tst_Startup::cleanupTestCase()
{
    if (xserver.state() != QProcess::NotRunning) {
        xserver.terminate();
        if (!xserver.waitForFinished(5000))
            xserver.kill();
    }
}

// Runs one command on the private display and gives its trimmed output. The exit code is not
// looked at: a search that finds nothing gives an empty string, which the caller polls on.
QString tst_Startup::xdotool(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
}

void tst_Startup::missingDescriptionFile_data()
{
    QTest::addColumn<QString>("link");  // name of a link to the program in the working directory
    QTest::addColumn<QString>("baseName");

    QTest::newRow("program itself") << QString() << "setupdevice";
    // The base name ends at the first dot, so "a.b.exe" must lead to config/a.xml and log/a.log,
    // not a.b.
    QTest::newRow("several dots") << "a.b.exe" << "a";
}

void tst_Startup::missingDescriptionFile()
{
    QFETCH(QString, link);
    QFETCH(QString, baseName);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    QString started = program;
    if (!link.isEmpty()) {
        started = work.filePath(link);
        QVERIFY(QFile::link(program, started));
    }
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("log")));
    const QString boxFile = work.filePath(QStringLiteral("box.txt"));

    QProcess setupdevice;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(SD_PLUGINDIR));
    // Makes Qt load the probe at start-up; the plugin path above is where it is looked for.
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("boxprobe"));
    environment.insert(QStringLiteral("BOXPROBE_OUT"), boxFile);
    setupdevice.setProcessEnvironment(environment);
    setupdevice.setWorkingDirectory(work.path());
    setupdevice.start(started, QStringList());
    QVERIFY(setupdevice.waitForStarted());
    // A failed check returns from the test at once, and this guard then still ends the program.
    const auto stop = qScopeGuard([&setupdevice] {
        if (setupdevice.state() != QProcess::NotRunning) {
            setupdevice.kill();
            setupdevice.waitForFinished();
        }
    });

    QString window;
    const QStringList search = {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(setupdevice.processId())};
    // The assignment sits inside the condition so that the last search result stays in window for
    // the focus command below.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = xdotool(search)).isEmpty(), 20000);
    QCOMPARE(window.split(QLatin1Char('\n')).size(), 1);
    // The probe creates the file before it writes, so the test waits for content and not for mere
    // existence.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(boxFile).size() > 0, 10000);

    QFile box(boxFile);
    QVERIFY(box.open(QIODevice::ReadOnly));
    // The path in the box is that of the real program even when it was started through a link,
    // while the file name follows the link: the second row expects config/a.xml in the program's
    // own directory.
    const QString appDir = QFileInfo(program).canonicalPath();
    const QString expected = QStringLiteral("icon=%1\ntitle=\ntext=При обработке конфигурационного файла, возникла "
                                            "непредвиденная ошибочная ситуация\n%2/config/%3.xml\nbuttons=OK\n")
                                     .arg(QString::number(QMessageBox::Critical), appDir, baseName);
    // Ampersands are shortcut marks in button labels and would make "&OK" differ from "OK".
    QCOMPARE(QString::fromUtf8(box.readAll()).remove(QLatin1Char('&')), expected);

    // The program waits for the box: it ends only once the box is closed.
    QVERIFY(setupdevice.state() == QProcess::Running);
    // Xvfb runs here without a window manager to hand out focus, and the key goes to the focused
    // window.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(setupdevice.waitForFinished(10000));
    QCOMPARE(setupdevice.exitStatus(), QProcess::NormalExit);
    // Unix keeps eight bits of an exit code, so -1 arrives as 255; the cast makes it -1 again.
    QCOMPARE(qint8(setupdevice.exitCode()), qint8(-1));

    QFile log(work.filePath(QStringLiteral("log/%1.log").arg(baseName)));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log is in CP1251 and has to be decoded before its Russian text can be compared.
    const QString logText = QTextCodec::codecForName("CP1251")->toUnicode(log.readAll());
    QVERIFY2(logText.contains(QStringLiteral(" - Использую конфигурационный файл:  \"./config/%1.xml\"\n").arg(baseName)),
             qPrintable(logText));
}

void tst_Startup::standardDialogsInRussian_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("buttons");  // as shown, without their shortcut marks

    QTest::newRow("file dialog, open") << "open" << QStringList{"Открыть", "Отмена"};
    QTest::newRow("file dialog, save") << "save" << QStringList{"Сохранить", "Отмена"};
    QTest::newRow("message box, yes and no") << "question" << QStringList{"Да", "Нет"};
}

// Dialogs made here after start-up's translation step show Qt's buttons in Russian.
void tst_Startup::standardDialogsInRussian()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, buttons);

    QScopedPointer<QDialog> shown;
    QList<QAbstractButton *> shownButtons;
    if (dialog == QLatin1String("question")) {
        auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Записать?"),
                                    QMessageBox::Yes | QMessageBox::No);
        // Ownership passes to the scoped pointer right away, so a failed check below still deletes
        // the dialog.
        shown.reset(box);
        shownButtons = box->buttons();
    } else {
        // The program's file dialogs are Qt's own: there is no desktop's dialog to hand them to.
        auto *files = new QFileDialog(nullptr, QStringLiteral("Открытие файла параметров"), QDir::tempPath());
        shown.reset(files);
        // Qt's own widgets have to exist for the button box lookup below to find anything.
        files->setOption(QFileDialog::DontUseNativeDialog);
        // The mode decides the accepting button's label, "Открыть" or "Сохранить".
        files->setAcceptMode(dialog == QLatin1String("save") ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        auto *box = files->findChild<QDialogButtonBox *>();
        QVERIFY(box);
        shownButtons = box->buttons();
    }
    shown->show();
    QVERIFY(QTest::qWaitForWindowExposed(shown.data()));

    QStringList texts;
    for (const QAbstractButton *button : qAsConst(shownButtons))
        texts << button->text().remove(QLatin1Char('&'));
    // Button order depends on the platform's style, so both lists are sorted and only the set of
    // labels counts.
    texts.sort();
    buttons.sort();
    QCOMPARE(texts, buttons);
}

// Dialogs need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
