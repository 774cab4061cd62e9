/*
 * Tests the dialog that picks a device model for a template: its form, the list of models, the
 * description page, the restored geometry and what it writes to the settings file. Three models
 * are built once and shared, and the current folder is a temporary one. Each test makes its own
 * dialog, reaches the widgets by object name, and sets the switches or the file before
 * construction, because the dialog's constructor already depends on them. Tests that run the
 * dialog modally queue their clicks first, then read the settings file afresh to see what was
 * stored.
 */
#include <QtTest>
#include <QComboBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

#include "files/appbasename.h"
#include "ui/chocetemplate.h"
#include "model/device.h"
#include "ui/settings.h"
#include "tests/support/urlcatcher.h"

class tst_ChoceTemplate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void form();
    void items();
    void preselection_data();
    void preselection();
    void description_data();
    void description();
    void linkOpensWithDesktop();
    void emptyList();
    void restoreState_data();
    void restoreState();
    void finish_data();
    void finish();

private:
    // The lookups go by object name, so renaming a widget in the form makes them return null.
    static QComboBox *combo(ChoceTemplate &d) { return d.findChild<QComboBox *>(QStringLiteral("comboBox")); }
    static QTextBrowser *browser(ChoceTemplate &d) { return d.findChild<QTextBrowser *>(QStringLiteral("textBrowser")); }
    static QPushButton *button(ChoceTemplate &d, const char *name) { return d.findChild<QPushButton *>(QLatin1String(name)); }
    static void setSwitches(bool templateMode, bool saveState);

    QTemporaryDir m_dir;
    // Owned by this class and shared by the tests, so a test that alters a model must put it back.
    QList<Device *> m_devices;
};

void tst_ChoceTemplate::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    QVERIFY(m_dir.isValid());
    // The expected link of a relative help path is built from the current folder, so the change
    // must come before the description data is made.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    appBaseName = QStringLiteral("tst_chocetemplate");

    // A1 carries all the content. Its fields lie end to end: 0 + 32 = 32, 32 + 16 = 48, 48 + 32 =
    // 80, 80 + 32 = 112, 112 + 6 = 118.
    auto *a1 = new Device(nullptr, QStringLiteral("A1"), QStringLiteral("Модем А1"), 16, 0x3eb, 0x2ff4, QString());
    // This group has no name, while its neighbour on the same tab has one, so the description
    // meets both cases.
    auto *link = new ParametrGroup(QString());
    link->addParametr(a1->addParametr(QStringLiteral("APN"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false));
    link->addParametr(a1->addParametr(QStringLiteral("IMEI"), 32, 16, QString(), QString(), QString(), -1, true));
    auto *spare = new ParametrGroup(QStringLiteral("Резерв"));
    spare->addParametr(a1->addParametr(QStringLiteral("APN 2"), 48, 32, QString(), QString(), QString(), -1, false));
    auto *server = new ParametrGroup(QStringLiteral("Адрес сервера"));
    server->addParametr(a1->addParametr(QStringLiteral("Хост"), 80, 32, QString(), QString(), QString(), -1, false));
    server->addParametr(a1->addParametr(QStringLiteral("Порт"), 112, 6, QStringLiteral("80"), QString(), QString(), -1, false));
    auto *log = new ParametrGroup(QStringLiteral("Журнал событий"));
    log->addParametr(a1->addParametr(QStringLiteral("Уровень"), 118, 2, QStringLiteral("1"), QString(), QString(), -1, false));
    // As plain text "10." sorts before "2.", so these titles can tell text order from number
    // order.
    a1->setTabGroups(QStringLiteral("1. Связь;link"), {link, spare});
    a1->setTabGroups(QStringLiteral("2. Сервер;server"), {server});
    a1->setTabGroups(QStringLiteral("10. Журнал;log"), {log});

    // B2 and C3 have no parameters; they serve for the list and for choosing another model.
    auto *b2 = new Device(nullptr, QStringLiteral("B2"), QStringLiteral("Модем Б2"), 16, 0x3eb, 0x2ff5, QString());
    auto *c3 = new Device(nullptr, QStringLiteral("C3"), QStringLiteral("Модем В3"), 16, 0x3eb, 0x2ff6, QString());
    m_devices = {a1, b2, c3};
}

void tst_ChoceTemplate::cleanupTestCase()
{
    qDeleteAll(m_devices);
}

// Qt Test runs this before each test function and again before each of its data rows.
void tst_ChoceTemplate::init()
{
    // The switches are reset first and the file removed after, so anything the setters may have
    // written goes too.
    setSwitches(false, false);
    QFile::remove(Settings::fileName());
}

// The Settings object is shared by the whole process, so a switch set here lasts into later tests
// until init() resets it.
void tst_ChoceTemplate::setSwitches(bool templateMode, bool saveState)
{
    Settings::instance()->setTemplateMode(templateMode);
    Settings::instance()->setSaveState(saveState);
}

void tst_ChoceTemplate::form()
{
    ChoceTemplate dialog(nullptr);
    QCOMPARE(dialog.objectName(), QStringLiteral("ChoceTemplate"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Создание шаблона устройства"));
    // Holds only with the save-state switch off; with it on and nothing stored, the size is 600 by
    // 400, as restoreState() expects.
    QCOMPARE(dialog.size(), QSize(400, 300));
    auto *layout = dialog.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(5, 5, 5, 5));
    QCOMPARE(layout->itemAt(0)->widget(), combo(dialog));
    QCOMPARE(layout->itemAt(1)->widget(), browser(dialog));
    QCOMPARE(layout->itemAt(2)->layout(), dialog.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout")));
    QCOMPARE(layout->stretch(1), 1);
    // The browser must not follow links by itself; linkOpensWithDesktop() checks where they go
    // instead.
    QVERIFY(!browser(dialog)->openLinks());
    QCOMPARE(button(dialog, "createTemplateButton")->text(), QStringLiteral("Создать"));
    QVERIFY(button(dialog, "createTemplateButton")->isDefault());
    QCOMPARE(button(dialog, "cancelButton")->text(), QStringLiteral("Отменить"));
}

void tst_ChoceTemplate::items()
{
    ChoceTemplate dialog(nullptr);
    dialog.setDevices(m_devices);
    QCOMPARE(combo(dialog)->count(), 3);
    QCOMPARE(combo(dialog)->itemText(0), QStringLiteral("[A1] - Модем А1"));
    QCOMPARE(combo(dialog)->itemText(2), QStringLiteral("[C3] - Модем В3"));
    // The id travels in the item's user data, apart from the visible text.
    QCOMPARE(combo(dialog)->itemData(1, Qt::UserRole), QVariant(QStringLiteral("B2")));

    // Changing the index is enough to rebuild the description; no button is pressed.
    combo(dialog)->setCurrentIndex(2);
    QVERIFY(dialog.descriptionHtml().startsWith(QStringLiteral("<html><h2>Модем В3</h2><br><h4>")));
}

void tst_ChoceTemplate::preselection_data()
{
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<QVariant>("devID");
    QTest::addColumn<int>("selected");

    // B2 is stored but ignored: without template mode the first model stays selected.
    QTest::newRow("switch off") << false << QVariant("B2") << 0;
    QTest::newRow("switch on, listed id") << true << QVariant("B2") << 1;
    // Ids are matched with letter case, so "b2" falls back to index 0 just as an unknown id does.
    QTest::newRow("switch on, other letter case") << true << QVariant("b2") << 0;
    QTest::newRow("switch on, unknown id") << true << QVariant("Z9") << 0;
    QTest::newRow("switch on, no key") << true << QVariant() << 0;
}

void tst_ChoceTemplate::preselection()
{
    QFETCH(bool, templateMode);
    QFETCH(QVariant, devID);
    QFETCH(int, selected);

    setSwitches(templateMode, false);
    // An invalid QVariant stands for a missing key. The temporary QSettings writes the file when
    // it is destroyed at the end of this statement, before the dialog is made.
    if (devID.isValid())
        QSettings(Settings::fileName(), QSettings::IniFormat).setValue(QStringLiteral("template/devID"), devID);

    ChoceTemplate dialog(nullptr);
    dialog.setDevices(m_devices);
    QCOMPARE(combo(dialog)->currentIndex(), selected);
    QVERIFY(dialog.descriptionHtml().startsWith(QStringLiteral("<html><h2>%1</h2>").arg(m_devices.at(selected)->name())));
}

void tst_ChoceTemplate::description_data()
{
    QTest::addColumn<QString>("helpUrl");
    QTest::addColumn<QString>("link");

    const QString a = QStringLiteral("Описание устройства: <a href='%1'>Модем А1</a>");
    // Without a help address the whole link phrase is absent, not just its target.
    QTest::newRow("no help url") << "" << "";
    // Data functions run after initTestCase(), so currentPath() is already the temporary folder.
    QTest::newRow("file under the working directory") << "docs/a1.html" << a.arg("file://" + QDir::currentPath() + "/docs/a1.html");
    QTest::newRow("http unchanged") << "http://example.com/a1.html" << a.arg("http://example.com/a1.html");
    // The scheme is recognised in capitals, and the address is kept letter for letter, with %2F
    // left encoded.
    QTest::newRow("HTTP in capitals unchanged") << "HTTP://Example.com/A1%2F1" << a.arg("HTTP://Example.com/A1%2F1");
}

void tst_ChoceTemplate::description()
{
    QFETCH(QString, helpUrl);
    QFETCH(QString, link);

    QFile fixture(QStringLiteral(SD_TESTDATA "/chocetemplate/description-a1.html"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    // The file's closing line break is trimmed off, then @LINK@ gives way to the phrase of this
    // data row, which may be empty.
    const QString expected = QString::fromUtf8(fixture.readAll()).trimmed().replace(QStringLiteral("@LINK@"), link);

    m_devices.first()->setHelpUrl(helpUrl);
    ChoceTemplate dialog(nullptr);
    dialog.setDevices(m_devices);
    // Put back before the comparisons: a failed QCOMPARE returns at once and would leave the
    // address set for later tests. The dialog has built its page by now.
    m_devices.first()->setHelpUrl(QString());

    QCOMPARE(dialog.descriptionHtml(), expected);
    // The expected page goes through a QTextDocument, so both sides are turned from HTML into
    // plain text by the same rules.
    QTextDocument shown;
    shown.setHtml(expected);
    QCOMPARE(browser(dialog)->toPlainText(), shown.toPlainText());
}

void tst_ChoceTemplate::linkOpensWithDesktop()
{
    // Must be alive when the link is activated, since the address is looked up in it afterwards.
    UrlCatcher catcher({ QStringLiteral("file") });
    m_devices.first()->setHelpUrl(QStringLiteral("docs/a1.html"));
    ChoceTemplate dialog(nullptr);
    dialog.setDevices(m_devices);
    m_devices.first()->setHelpUrl(QString());
    const QString before = browser(dialog)->toHtml();
    const QUrl url(QStringLiteral("file://") + QDir::currentPath() + QStringLiteral("/docs/a1.html"));

    // Has to be announced before the signal; the test also fails if this message never comes.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Activate Link:  QUrl(\"%1\")").arg(url.toString())));
    // Emitting the signal directly spares the test from finding the link's place on the page.
    emit browser(dialog)->anchorClicked(url);

    QCOMPARE(catcher.urls, QList<QUrl>{url});
    // The page must stay as it was: opening a link does not navigate the browser.
    QCOMPARE(browser(dialog)->toHtml(), before);
}

void tst_ChoceTemplate::emptyList()
{
    ChoceTemplate dialog(nullptr);
    dialog.setDevices({});
    QCOMPARE(combo(dialog)->count(), 0);
    QVERIFY(browser(dialog)->toPlainText().isEmpty());

    // With no item to take an id from, the message ends in an empty pair of quotes.
    QTest::ignoreMessage(QtDebugMsg, "Что-то пошло не так. Немогу получить выбор шаблона для ID:  \"\"");
    dialog.choiceItem(0);
    QVERIFY(dialog.descriptionHtml().isEmpty());

    // Queued before exec(), which blocks until the dialog closes; the click runs inside its event
    // loop.
    QTimer::singleShot(0, &dialog, [&dialog] { button(dialog, "createTemplateButton")->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QSettings file(Settings::fileName(), QSettings::IniFormat);
    // The key must be present even for an empty id; reading the value alone could not tell an
    // empty string from a missing key.
    QVERIFY(file.contains(QStringLiteral("template/devID")));
    QCOMPARE(file.value(QStringLiteral("template/devID")).toString(), QString());
}

void tst_ChoceTemplate::restoreState_data()
{
    QTest::addColumn<bool>("saveState");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("pos");

    // The stored rectangle must be ignored. The position column is only a filler, as
    // restoreState() compares it just with the switch on.
    QTest::newRow("switch off keeps the form size") << false << QVariant(QRect(10, 20, 500, 350)) << QSize(400, 300) << QPoint();
    // Nothing is stored, so the defaults apply: 600 by 400 at (100, 100).
    QTest::newRow("switch on, no key") << true << QVariant() << QSize(600, 400) << QPoint(100, 100);
    QTest::newRow("switch on, stored geometry") << true << QVariant(QRect(10, 20, 500, 350)) << QSize(500, 350) << QPoint(10, 20);
}

void tst_ChoceTemplate::restoreState()
{
    QFETCH(bool, saveState);
    QFETCH(QVariant, stored);
    QFETCH(QSize, size);
    QFETCH(QPoint, pos);

    // Both the switch and the stored rectangle must be in place first, as the geometry is checked
    // right after construction, without showing the dialog.
    setSwitches(false, saveState);
    if (stored.isValid())
        QSettings(Settings::fileName(), QSettings::IniFormat).setValue(QStringLiteral("template/geometry"), stored);
    ChoceTemplate dialog(nullptr);
    QCOMPARE(dialog.size(), size);
    if (saveState)
        QCOMPARE(dialog.geometry().topLeft(), pos);
}

void tst_ChoceTemplate::finish_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("saveState");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("keys");

    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    // Accepting stores the mode and the id; the geometry joins them only with save state on.
    QTest::newRow("create") << "create" << false << accepted << QStringList{"main/template", "template/devID"};
    QTest::newRow("create, save state") << "create" << true << accepted
                                        << QStringList{"main/template", "template/devID", "template/geometry"};
    // Save state is on in the rows that leave the dialog unaccepted, so their empty lists show
    // that not even the geometry is written then.
    QTest::newRow("cancel") << "cancel" << true << rejected << QStringList();
    QTest::newRow("escape") << "escape" << true << rejected << QStringList();
    QTest::newRow("window closed") << "close" << true << rejected << QStringList();
    QTest::newRow("return is dropped") << "return" << true << rejected << QStringList();
}

void tst_ChoceTemplate::finish()
{
    QFETCH(QString, action);
    QFETCH(bool, saveState);
    QFETCH(int, result);
    QFETCH(QStringList, keys);

    setSwitches(false, saveState);
    // Removed again after the switches are set, so that the keys found at the end come from the
    // dialog.
    QFile::remove(Settings::fileName());

    ChoceTemplate dialog(nullptr);
    dialog.setDevices(m_devices);
    // Index 1 is B2, the id expected in the file below; the default choice would be A1.
    combo(dialog)->setCurrentIndex(1);
    // Taken while the dialog is open, to be compared with the stored rectangle after it closes.
    QRect geometry;
    // Runs inside exec(), so the locals captured by reference are still alive.
    QTimer::singleShot(0, &dialog, [&] {
        auto *shown = qobject_cast<ChoceTemplate *>(QApplication::activeModalWidget());
        QVERIFY(shown);
        geometry = shown->geometry();
        if (action == QLatin1String("create"))
            button(*shown, "createTemplateButton")->click();
        else if (action == QLatin1String("cancel"))
            button(*shown, "cancelButton")->click();
        else if (action == QLatin1String("escape"))
            QTest::keyClick(shown, Qt::Key_Escape);
        else if (action == QLatin1String("close"))
            shown->close();
        // Return must not press the default button; the dialog is then left through Cancel.
        if (action == QLatin1String("return")) {
            // Had Return pressed the default button, exec() would give Accepted and the comparison
            // below would fail.
            QTest::keyClick(shown, Qt::Key_Return);
            QTimer::singleShot(0, shown, [shown] { button(*shown, "cancelButton")->click(); });
        }
    });
    QCOMPARE(dialog.exec(), result);

    // A fresh object, made after the dialog has closed.
    QSettings file(Settings::fileName(), QSettings::IniFormat);
    // The filter matches "main/template" as well as the keys of the template group; a rejected
    // dialog must leave none.
    QCOMPARE(file.allKeys().filter(QStringLiteral("template")), keys);
    if (result == QDialog::Accepted) {
        QCOMPARE(file.value(QStringLiteral("template/devID")).toString(), QStringLiteral("B2"));
        QCOMPARE(file.value(QStringLiteral("main/template")).toBool(), true);
    }
    if (keys.contains(QStringLiteral("template/geometry")))
        QCOMPARE(file.value(QStringLiteral("template/geometry")).toRect(), geometry);
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(tst_ChoceTemplate)
#include "tst_chocetemplate.moc"
