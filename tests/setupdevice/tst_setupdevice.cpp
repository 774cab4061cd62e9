/*
 * Drives a real SetupDevice window with key presses, mouse clicks and answered dialogs, then
 * checks its widgets, the settings file and the saved parameter files. A test that needs a window
 * first creates a WindowTestDir with a description file and starting settings, because the window
 * reads both while it is being constructed. Small helpers connect a model, wait until the window
 * is active so that keys reach it, and find an editor by the label of its row. Where a step opens
 * a dialog, a ModalAnswerer has to exist beforehand, since a modal dialog holds up the calling
 * code until something answers it.
 */
#include <QtTest>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>

#include "files/appbasename.h"
#include "ui/settings.h"
#include "model/device.h"
#include "model/parametr.h"
#include "files/parametrfile.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "tests/support/logcapture.h"
#include "tests/support/modalanswerer.h"
#include "tests/support/urlcatcher.h"
#include "tests/support/windowtestdir.h"

namespace {
// Describes the models A1 and B2. Tests that need several tabs, help text or a secret field use
// TabsFixture instead.
const QString Fixture = QStringLiteral("shared/window.xml");
// A window just built is still titled "SetupDevice" (see startGeometry), so this text is expected
// only after a later step, such as connecting or disconnecting a modem.
const QString Title = QStringLiteral("Стенд");
// Follows Title when an ident matches no model. The tests compare the whole window title, so this
// has to match the window's text letter for letter.
const QString UnknownSuffix = QStringLiteral(": Подключенно неизвестное устройство");

// The window with a connected A1, shown and active, so that keys reach it.
bool showActiveDevice(SetupDevice &window);

// Brings the window into the state a connected modem of the model would give.
void connectAsDevice(SetupDevice &window, const QString &id)
{
    // An id that the description file lacks leaves the window as it was and reports nothing, so a
    // mistyped id shows up only in the caller's later checks.
    if (Device *device = Device::findById(window.devices(), id)) {
        // The two calls take different forms of the name: connectDevice wants the full ident,
        // createDeviceGUI the bare id.
        window.connectDevice(device->ident(true));
        window.createDeviceGUI(id);
    }
}
}

namespace {
// Returns false if the window does not become active in time. Tests wrap the call in QVERIFY,
// because focus and key checks mean nothing in an inactive window.
bool showActive(SetupDevice &window, const QString &id)
{
    connectAsDevice(window, id);
    window.show();
    // qWaitForWindowActive only waits for activation and does not ask for it, so it is requested
    // here.
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// Declared in the unnamed namespace further up and defined here. Both blocks are the same
// namespace within one source file, so this completes that declaration.
bool showActiveDevice(SetupDevice &window)
{
    return showActive(window, QStringLiteral("A1"));
}

// Three tabs; the third holds help, a secret PIN and an operator.
const QString TabsFixture = QStringLiteral("setupdevice/tabs.xml");

// Every row uses the same object names, "name" for its label and "value" for its editor, so a
// plain search for "value" could not tell rows apart. The label text picks the row. Rows on hidden
// tabs are found too, the first match wins for equal labels, and null comes back when no label
// matches or the row has no QLineEdit. Each row must contain a label called "name".
QLineEdit *editorOf(SetupDevice &window, const QString &name)
{
    for (ParametrWidget *row : window.findChildren<ParametrWidget *>()) {
        if (row->findChild<QLabel *>("name")->text() == name)
            return row->findChild<QLineEdit *>("value");
    }
    return nullptr;
}

// The page of the tab widget that holds widget.
int tabOf(QTabWidget *tabs, QWidget *widget)
{
    for (int index = 0; index < tabs->count(); ++index) {
        // isAncestorOf follows the whole chain of parents, so a field nested deep inside a page
        // still counts. A widget outside the pages, such as the tab bar, gives -1.
        if (tabs->widget(index)->isAncestorOf(widget))
            return index;
    }
    return -1;
}

// Types text a key at a time as a keyboard layout that has its letters would.
void typeText(QWidget *widget, const QString &text)
{
    // The key code stays unknown and the event's text carries the letter, so "№" can be typed
    // although no Qt key stands for it. The loop goes by 16-bit units: an emoji would arrive as
    // two halves, which is why refusedCharacterNamed pastes that one.
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

// Two QIcon objects cannot be compared by content, so icons are rendered for 16 by 16 and compared
// as images. A null icon gives a null image, which is equal to no real mark.
QImage iconImage(const QIcon &icon)
{
    return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage();
}
} // namespace

// Qt Test runs initTestCase once, then the other slots in the order of declaration, calling each
// _data slot just before its namesake to fill the rows. The class has no members, so what outlives
// a test is process-wide state such as appBaseName, the clipboard and the tool tip.
class tst_SetupDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalsAndSlotsInOrder();
    void stateTable_data();
    void stateTable();
    void startGeometry_data();
    void startGeometry();
    void closeSavesOrDeletesSettings_data();
    void closeSavesOrDeletesSettings();
    void checkBoxesMirrorSwitches();
    void templateRadioFollowsSwitchOff();
    void formTexts_data();
    void formTexts();
    void connectIgnoresLetterCase_data();
    void connectIgnoresLetterCase();
    void unknownIdentChangesOnlyTitle();
    void refusalInLabel_data();
    void refusalInLabel();
    void testConnectedDeviceAlternates();
    void messageBoxes_data();
    void messageBoxes();
    void saveReportsOutcome_data();
    void saveReportsOutcome();
    void saveDialogProposal_data();
    void saveDialogProposal();
    void helpWithoutBrowserWarns();
    void dialogsStartInLastFolder();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void shortcuts_data();
    void shortcuts();
    void tabStopsTakeTyping();
    void tabBarLeadsIntoShownTab_data();
    void tabBarLeadsIntoShownTab();
    void f1OpensHelpOfShownTab_data();
    void f1OpensHelpOfShownTab();
    void ctrlQClosesAsCloseButton_data();
    void ctrlQClosesAsCloseButton();
    void refusedCharacterNamed_data();
    void refusedCharacterNamed();
    void secretMaskedShownWhileHeld();
    void tabMarkedChangedOrInvalid();
    void refusedFileLogged();
    void trayActions();
    void withoutDescriptionFile();
};

void tst_SetupDevice::initTestCase()
{
    // Qt needs this explicit registration when resources are linked in from a static library.
    // Icons read from ":/" paths, as in tabMarkedChangedOrInvalid, exist only once their resources
    // are registered.
    Q_INIT_RESOURCE(resources);
    appBaseName = QStringLiteral("sdwindow");
    // QSignalSpy stores signal arguments as QVariant, so the pointer type must be known to the
    // meta-type system before acceptDevice can be recorded and read back.
    qRegisterMetaType<Device *>();
}

void tst_SetupDevice::signalsAndSlotsInOrder()
{
    // moc lists signals before slots, each group in declaration order, and gives a method with a
    // default argument a second, shorter signature right after the full one. Adding, renaming or
    // moving a signal or slot in SetupDevice therefore needs the same change here.
    const QStringList expected{
        "acceptDevice(Device*)", "writeDevice()", "readDevice()",
        "connectDevice(QString)", "disconnectDevice()", "createDeviceGUI(QString)", "testConnectedDevice()",
        "refreshGUI()", "updateGUI(Device*)", "updateGUI()", "showMessage(QString)", "openFile()", "saveFile()",
        "cleanup()", "saveState()", "restoreState()",
        "changeEvent(QEvent*)", "closeEvent(QCloseEvent*)", "keyPressEvent(QKeyEvent*)",
        "trayIconActivated(QSystemTrayIcon::ActivationReason)", "trayActionExecute()", "setTrayIconActions()",
        "canQuit()", "doHide()", "doShow()", "readConfig()", "readDeviceConfig()", "writeDeviceConfig()",
        "errorMessageBox(QString,QMessageBox::Icon)", "errorMessageBox(QString)",
        "on_settingsButton_clicked()", "on_helpButton_clicked()", "on_makeTemplateButton_clicked()",
        "tab_switched(int)", "on_confirmOP_toggled(bool)", "on_saveState_toggled(bool)",
        "on_settupTemplateButton_toggled(bool)"
    };
    const QMetaObject &meta = SetupDevice::staticMetaObject;
    // Counting starts at methodOffset, which leaves out the signals and slots inherited from the
    // base classes.
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
    QCOMPARE(methods, expected);
    // A signature carries no return type, so the bool of readConfig has to be checked on its own.
    QCOMPARE(meta.method(meta.indexOfMethod("readConfig()")).returnType(), int(QMetaType::Bool));
}

void tst_SetupDevice::stateTable_data()
{
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<QString>("templateId");
    QTest::addColumn<QString>("deviceId");
    // Names the parts that must be visible; a part not listed must be hidden. No row lists
    // settingsButton, so it has to stay hidden in all of these states.
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("radiosEnabled");

    QTest::newRow("no model, switch off") << false << "" << ""
        << QStringList{ "label", "helpButton" } << true;
    QTest::newRow("no model, switch on") << true << "" << ""
        << QStringList{ "topLine", "readFromButton", "makeTemplateButton", "label", "helpButton" } << true;
    QTest::newRow("template") << true << "A1" << ""
        << QStringList{ "topLine", "configDevice", "readFromButton", "writeToButton", "makeTemplateButton", "helpButton" }
        << true;
    // B2 differs from A1 as a template only in having no help button.
    QTest::newRow("template of a model with an unknown chip") << true << "B2" << ""
        << QStringList{ "topLine", "configDevice", "readFromButton", "writeToButton", "makeTemplateButton" } << true;
    // With a supported modem connected, the device buttons replace makeTemplateButton and both
    // radio buttons are locked.
    QTest::newRow("device") << false << "" << "A1"
        << QStringList{ "topLine", "configDevice", "readDeviceButton", "writeDeviceButton", "readFromButton",
                        "writeToButton", "helpButton" }
        << false;
    // The same B2 that works as a template shows nothing but the label when connected as a modem.
    // It still becomes the current model, and the radio buttons stay usable.
    QTest::newRow("unsupported model") << false << "" << "B2" << QStringList{ "label" } << true;
}

void tst_SetupDevice::stateTable()
{
    QFETCH(bool, templateMode);
    QFETCH(QString, templateId);
    QFETCH(QString, deviceId);
    QFETCH(QStringList, shown);
    QFETCH(bool, radiosEnabled);

    QVariantMap settings{ { "main/template", templateMode } };
    // The key is added only when a row names a template, so the other rows start with no stored
    // model at all rather than with an empty one.
    if (!templateId.isEmpty())
        settings.insert("template/devID", templateId);
    WindowTestDir dir(Fixture, settings);
    SetupDevice window;
    QVERIFY(window.isConfigRead());
    if (!deviceId.isEmpty())
        connectAsDevice(window, deviceId);
    // isVisible() is false for every child of a window that is not shown, so the comparison of
    // parts below depends on this call.
    window.show();

    const QString currentId = window.current() ? window.current()->id() : QString();
    // No row sets both ids, so the expected model is whichever one is filled. With neither set, a
    // null current() gives an empty string, which equals the empty deviceId.
    QCOMPARE(currentId, templateId.isEmpty() ? deviceId : templateId);
    const QStringList parts{ "topLine", "configDevice", "readDeviceButton", "writeDeviceButton", "readFromButton",
                             "writeToButton", "makeTemplateButton", "label", "helpButton", "settingsButton" };
    for (const QString &name : parts) {
        QWidget *part = window.findChild<QWidget *>(name);
        // A hidden part must still exist. Without this check a renamed widget would be
        // dereferenced as null in the next line.
        QVERIFY2(part, qPrintable(name));
        QVERIFY2(part->isVisible() == shown.contains(name), qPrintable(name));
    }
    for (const char *name : { "setupDeviceButton", "settupTemplateButton" })
        QCOMPARE(window.findChild<QRadioButton *>(name)->isEnabled(), radiosEnabled);
    QCOMPARE(window.findChild<QRadioButton *>("settupTemplateButton")->isChecked(), templateMode);
    QCOMPARE(window.findChild<QRadioButton *>("setupDeviceButton")->isChecked(), !templateMode);
}

void tst_SetupDevice::startGeometry_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QRect>("expected");

    // An x of -1 marks a row in which only the size is compared. The stored 700 by 500 is there to
    // be ignored: with save-state off the form's own 826 by 611 must win.
    QTest::newRow("save-state off keeps the form's size")
        << QVariantMap{ { "main/save_state", false }, { "main/geometry", QRect(10, 20, 700, 500) } }
        << QRect(-1, -1, 826, 611);
    // Turning save-state on without a stored geometry gives a fixed default rectangle, not the
    // size of the form.
    QTest::newRow("save-state on, nothing stored") << QVariantMap{ { "main/save_state", true } }
                                                   << QRect(100, 100, 600, 400);
    QTest::newRow("save-state on, stored geometry")
        << QVariantMap{ { "main/save_state", true }, { "main/geometry", QRect(10, 20, 700, 500) } }
        << QRect(10, 20, 700, 500);
}

void tst_SetupDevice::startGeometry()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QRect, expected);

    WindowTestDir dir(Fixture, settings);
    SetupDevice window;
    // Without a stored geometry the position is up to the window system, so only the size can be
    // relied on.
    if (expected.x() < 0)
        QCOMPARE(window.size(), expected.size());
    else
        QCOMPARE(window.geometry(), expected);
    // The title from the description file is not in place yet at this point, although the file has
    // already been read.
    QCOMPARE(window.windowTitle(), QStringLiteral("SetupDevice"));
    QVERIFY(!window.windowIcon().isNull());
}

void tst_SetupDevice::closeSavesOrDeletesSettings_data()
{
    QTest::addColumn<bool>("saveState");
    QTest::addColumn<bool>("escape");
    // Empty means that the settings hold no main/journal key.
    QTest::addColumn<QString>("journal");

    QTest::newRow("escape, save-state off") << false << true << QString();
    QTest::newRow("close, save-state off") << false << false << QString();
    QTest::newRow("escape, save-state on") << true << true << QString();
    QTest::newRow("close, save-state on") << true << false << QString();
    // The journal keeps the settings file alive even though save-state is off, yet the window's
    // own template/devID must be gone from it.
    QTest::newRow("close, save-state off, shared journal")
        << false << false << QStringLiteral("postgresql://line@db/setupdevice");
    QTest::newRow("close, save-state on, shared journal")
        << true << false << QStringLiteral("postgresql://line@db/setupdevice");
}

void tst_SetupDevice::closeSavesOrDeletesSettings()
{
    QFETCH(bool, saveState);
    QFETCH(bool, escape);
    QFETCH(QString, journal);

    // The stored model is planted so that both outcomes can be seen: it has to survive closing
    // with save-state on and vanish with it off.
    QVariantMap settings{ { "main/save_state", saveState }, { "template/devID", "B2" } };
    if (!journal.isEmpty())
        settings.insert(QStringLiteral("main/journal"), journal);
    WindowTestDir dir(Fixture, settings);
    SetupDevice window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Differs from the default of 100, 100, 600, 400, so finding it in main/geometry later proves
    // that closing wrote the current geometry.
    window.setGeometry(120, 130, 640, 480);
    // Escape and an ordinary close must have the same effect, so both run through the same checks.
    if (escape)
        QTest::keyClick(&window, Qt::Key_Escape);
    else
        window.close();

    QVERIFY(!window.isVisible());
    // A shared journal is configuration, kept whatever the window keeps of itself.
    QCOMPARE(QFile::exists(Settings::fileName()), saveState || !journal.isEmpty());
    // A missing key reads as an empty string, so this comparison also serves the rows without a
    // journal, including those where the file is gone.
    QCOMPARE(WindowTestDir::setting("main/journal").toString(), journal);
    if (!saveState)
        QVERIFY(!WindowTestDir::setting("template/devID").isValid());
    if (saveState) {
        QCOMPARE(WindowTestDir::setting("main/geometry").toRect(), window.geometry());
        QCOMPARE(WindowTestDir::setting("main/splitterSizes").toByteArray(),
                 window.findChild<QSplitter *>("mainSplitter")->saveState());
        QCOMPARE(WindowTestDir::setting("template/devID").toString(), QStringLiteral("B2"));
    }
}

void tst_SetupDevice::checkBoxesMirrorSwitches()
{
    WindowTestDir dir(Fixture, { { "main/confirm", true } });
    SetupDevice window;
    window.show();
    auto *confirm = window.findChild<QCheckBox *>("confirmOP");
    auto *keep = window.findChild<QCheckBox *>("saveState");
    // The boxes take their state from the settings when the window is built. The key
    // main/save_state is absent here and counts as off.
    QVERIFY(confirm->isChecked());
    QVERIFY(!keep->isChecked());

    QTest::mouseClick(keep, Qt::LeftButton);
    QVERIFY(Settings::instance()->isSaveState());
    // The click reaches the settings file at once, without waiting for the window to close.
    QCOMPARE(WindowTestDir::setting("main/save_state").toBool(), true);
    // Changing one switch must leave the others as they were. A key that is not stored reads as
    // false too, so the check of main/template covers both cases.
    QCOMPARE(WindowTestDir::setting("main/confirm").toBool(), true);
    QCOMPARE(WindowTestDir::setting("main/template").toBool(), false);

    QTest::mouseClick(confirm, Qt::LeftButton);
    QVERIFY(!Settings::instance()->isConfirmOP());
    QCOMPARE(WindowTestDir::setting("main/confirm").toBool(), false);
}

void tst_SetupDevice::templateRadioFollowsSwitchOff()
{
    WindowTestDir dir(Fixture, { { "main/template", true }, { "template/devID", "A1" } });
    SetupDevice window;
    auto *templateRadio = window.findChild<QRadioButton *>("settupTemplateButton");
    QVERIFY(templateRadio->isChecked());
    QVERIFY(window.current());

    // The switch turned off elsewhere (the settings dialog): the radio buttons must follow it.
    Settings::instance()->setTemplateMode(false);
    // refreshGUI carries the changed switch into the window: the radio buttons move over and the
    // template model stops being the current one.
    window.refreshGUI();
    QVERIFY(!templateRadio->isChecked());
    QVERIFY(window.findChild<QRadioButton *>("setupDeviceButton")->isChecked());
    // Moving the radio buttons in code also emits toggled, which must not switch template mode
    // back on.
    QVERIFY(!Settings::instance()->isTemplateMode());
    QVERIFY(!window.current());
}

void tst_SetupDevice::formTexts_data()
{
    QTest::addColumn<QString>("object");
    // The name of a Qt property, read through QObject::property, lets captions, What's This texts
    // and the HTML of the browser share one test.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("fragment");

    // Some texts keep the letter й as и followed by a combining breve.
    QTest::newRow("open caption") << "readFromButton" << QByteArray("text") << QStringLiteral("Откыть шаблон");
    QTest::newRow("write what's this")
        << "writeDeviceButton" << QByteArray("whatsThis")
        << QStringLiteral("При нажатии на данную кнопку произойдт запись параметров в устройство.");
    QTest::newRow("open what's this")
        << "readFromButton" << QByteArray("whatsThis")
        << QStringLiteral("Текущие параметры прочтутся из файла.<br/>Если вы не сохранили параметры они утеряются...");
    QTest::newRow("template heading, decomposed")
        << "makeTemplateButton" << QByteArray("whatsThis")
        << QString::fromUtf8("font-weight:600;\">Переключатель режима работы «Настрои\u0306ка модема / Создание шаблона»");
    QTest::newRow("template paragraph, decomposed")
        << "makeTemplateButton" << QByteArray("whatsThis")
        << QString::fromUtf8("Переключатель позволит пользователям работать с программои\u0306, если модем не подключен.");
    QTest::newRow("template list, decomposed")
        << "makeTemplateButton" << QByteArray("whatsThis")
        << QString::fromUtf8("перечень всех типов модемов, заданных в фаи\u0306ле настроек программы.");
    QTest::newRow("help heading")
        << "helpButton" << QByteArray("whatsThis") << QStringLiteral("Кнопка вызова помощи с примерами настроек");
    QTest::newRow("label") << "label" << QByteArray("text") << QStringLiteral("Устройство не подключено");
    QTest::newRow("help note") << "helpBrowser" << QByteArray("html")
                               << QStringLiteral("Изменения формата конфигурационного файла.");
    QTest::newRow("template radio") << "settupTemplateButton" << QByteArray("text")
                                    << QStringLiteral("Создание шаблона");
}

void tst_SetupDevice::formTexts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, fragment);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    QWidget *widget = window.findChild<QWidget *>(object);
    QVERIFY(widget);
    const QString value = widget->property(property.constData()).toString();
    QVERIFY2(value.contains(fragment), qPrintable(value));
    // U+0306 is the combining breve and U+0439 the single letter й. A row with the breve demands
    // that the whole property contains no single й, so a text that was retyped or normalised fails
    // even where the fragment still matches.
    if (fragment.contains(QChar(0x306)))
        QVERIFY(!value.contains(QChar(0x439)));
}

void tst_SetupDevice::connectIgnoresLetterCase_data()
{
    QTest::addColumn<QString>("ident");
    QTest::newRow("as listed") << "03eb:2fe4;A1";
    // Differs from the other row in the letter case of both halves, the hexadecimal digits before
    // the semicolon and the model id after it.
    QTest::newRow("upper-case digits, lower-case id") << "03EB:2FE4;a1";
}

void tst_SetupDevice::connectIgnoresLetterCase()
{
    QFETCH(QString, ident);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    QSignalSpy accepted(&window, &SetupDevice::acceptDevice);
    window.connectDevice(ident);

    QCOMPARE(accepted.count(), 1);
    QVERIFY(window.current());
    // The id comes from the description file and not from the ident, so "a1" still leads to "A1".
    QCOMPARE(window.current()->id(), QStringLiteral("A1"));
    // The signal must carry the very object that current() returns, not merely a model with the
    // same id.
    QCOMPARE(accepted.at(0).at(0).value<Device *>(), window.current());
    QCOMPARE(window.windowTitle(), Title);
    QCOMPARE(window.findChild<QGroupBox *>("configDevice")->title(), QStringLiteral("Модем А/1 (A1)"));
}

void tst_SetupDevice::refusalInLabel_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("shown");

    // The line break at the end must not reach the label.
    QTest::newRow("one line") << "fakedfu: no device present.\n" << "fakedfu: no device present.";
    QTest::newRow("first line only") << "avrdude: error\nsecond line" << "avrdude: error";
    // The label shows markup, so angle brackets in the reason have to be escaped or they would be
    // taken for a tag and disappear from the text.
    QTest::newRow("markup shown as text") << "id <b>" << "id &lt;b&gt;";
    // The result is 120 characters long: 119 of the 300 are kept and the ellipsis U+2026 takes the
    // last place.
    QTest::newRow("long text cut") << QString(300, QLatin1Char('x')) << QString(119, QLatin1Char('x')) + QChar(0x2026);
}

void tst_SetupDevice::refusalInLabel()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    auto *label = window.findChild<QLabel *>("label");
    // Remembered before the first refusal, so that the test does not depend on the label's
    // wording.
    const QString usual = label->text();
    window.showRefusal(reason);
    QCOMPARE(label->text(), usual + QStringLiteral("<br><small>") + shown + QStringLiteral("</small>"));
    // An empty reason removes the added line again and must restore the earlier text exactly.
    window.showRefusal(QString());
    QCOMPARE(label->text(), usual);
}

void tst_SetupDevice::unknownIdentChangesOnlyTitle()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.show();
    connectAsDevice(window, QStringLiteral("A1"));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    // Polled, so that the test also holds if the tab appears only after events have been
    // processed.
    QTRY_COMPARE(tabs->count(), 1);
    Device *before = window.current();

    QSignalSpy accepted(&window, &SetupDevice::acceptDevice);
    // The numbers before the semicolon are those of A1 and only the id is unknown, so matching
    // numbers alone must not select a model.
    window.connectDevice(QStringLiteral("03eb:2fe4;ZZ"));

    QCOMPARE(accepted.count(), 0);
    // The model connected earlier stays current, together with its group title and its tab; the
    // title bar alone tells of the unknown modem.
    QCOMPARE(window.current(), before);
    QCOMPARE(window.windowTitle(), Title + UnknownSuffix);
    QCOMPARE(window.findChild<QGroupBox *>("configDevice")->title(), QStringLiteral("Модем А/1 (A1)"));
    QVERIFY(window.findChild<QGroupBox *>("configDevice")->isVisible());
    QCOMPARE(tabs->count(), 1);
}

void tst_SetupDevice::testConnectedDeviceAlternates()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    QSignalSpy accepted(&window, &SetupDevice::acceptDevice);

    QStringList titles;
    QStringList logged;
    {
        LogCapture log;
        // Two calls show that the simulated ident changes and the third that it returns to the
        // first. Neither ident belongs to this description file, so the title is the same after
        // each call and no model is accepted.
        for (int call = 0; call < 3; ++call) {
            window.testConnectedDevice();
            titles.append(window.windowTitle());
        }
        // Copied out while the capture still exists, because log ends with this block.
        logged = log.lines();
    }

    QCOMPARE(accepted.count(), 0);
    QCOMPARE(titles, QStringList() << Title + UnknownSuffix << Title + UnknownSuffix << Title + UnknownSuffix);
    // Each call must log exactly one line, otherwise the index comparisons below would not line up
    // with the calls.
    QCOMPARE(logged.size(), 3);
    QVERIFY(logged.at(0) != logged.at(1));
    QCOMPARE(logged.at(2), logged.at(0));
}

void tst_SetupDevice::messageBoxes_data()
{
    // A positive value is a QMessageBox::Icon. Zero is also the value of QMessageBox::NoIcon, so
    // that icon cannot be tested as an explicit argument in this table.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");

    // -1: showMessage; 0: the one-argument errorMessageBox.
    QTest::newRow("showMessage") << -1 << Title + ": Информация";
    QTest::newRow("errorMessageBox, default icon") << 0 << Title + ": Ошибочная ситуация";
    QTest::newRow("errorMessageBox, information") << int(QMessageBox::Information) << Title + ": Информация";
    // Warning and critical share a title; only the information icon leads to the other one.
    QTest::newRow("errorMessageBox, warning") << int(QMessageBox::Warning) << Title + ": Ошибочная ситуация";
    QTest::newRow("errorMessageBox, critical") << int(QMessageBox::Critical) << Title + ": Ошибочная ситуация";
}

void tst_SetupDevice::messageBoxes()
{
    QFETCH(int, icon);
    QFETCH(QString, title);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.disconnectDevice(); // the title of the description file from now on
    window.show();
    ModalAnswerer answerer;
    const QString text = QStringLiteral("Сообщение\nв две строки");
    // showMessage is called directly and leaves this true. The error boxes go through
    // invokeMethod, which finds the slot by name and arguments whatever its C++ access, and which
    // returns false if no signature fits. Within one thread the call is direct, so it comes back
    // after the box has been answered.
    bool invoked = true;
    if (icon < 0)
        window.showMessage(text);
    else if (icon == 0)
        invoked = QMetaObject::invokeMethod(&window, "errorMessageBox", Q_ARG(QString, text));
    else
        invoked = QMetaObject::invokeMethod(&window, "errorMessageBox", Q_ARG(QString, text),
                                            Q_ARG(QMessageBox::Icon, QMessageBox::Icon(icon)));
    QVERIFY(invoked);

    QCOMPARE(answerer.boxes.size(), 1);
    const ShownBox box = answerer.boxes.first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    // Expected icons are Information for -1, Critical for 0 as the default of errorMessageBox, and
    // otherwise the icon that was passed in.
    QCOMPARE(int(box.icon), icon < 0 ? int(QMessageBox::Information) : icon == 0 ? int(QMessageBox::Critical) : icon);
    // The box must have no parent even though the window is visible.
    QVERIFY(!box.hasParent);
}

void tst_SetupDevice::saveReportsOutcome_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("confirm");
    // QMessageBox::NoIcon stands for a row in which no box may appear.
    QTest::addColumn<int>("icon");

    QTest::newRow("saved, messages on") << "saved.sdp" << true << int(QMessageBox::Information);
    QTest::newRow("saved, messages off") << "saved.sdp" << false << int(QMessageBox::NoIcon);
    QTest::newRow("folder missing, messages on") << "missing/saved.sdp" << true << int(QMessageBox::Critical);
    // Switching the messages off silences success only; a failed save is still reported.
    QTest::newRow("folder missing, messages off") << "missing/saved.sdp" << false << int(QMessageBox::Critical);
    // Counts on a folder of this name inside the test folder. Writing to it has to fail just like
    // writing into a missing folder.
    QTest::newRow("path is a folder") << "config" << true << int(QMessageBox::Critical);
}

void tst_SetupDevice::saveReportsOutcome()
{
    QFETCH(QString, path);
    QFETCH(bool, confirm);
    QFETCH(int, icon);

    WindowTestDir dir(Fixture, { { "main/confirm", confirm } });
    SetupDevice window;
    connectAsDevice(window, QStringLiteral("A1"));
    ModalAnswerer answerer;
    const QString fullPath = dir.path() + QLatin1Char('/') + path;
    window.saveParametrFileAs(fullPath);

    QCOMPARE(answerer.boxes.size(), icon == QMessageBox::NoIcon ? 0 : 1);
    if (icon == QMessageBox::Information) {
        QCOMPARE(answerer.boxes.first().title, Title + ": Информация");
        QCOMPARE(answerer.boxes.first().text, parametrFileSavedText(fullPath));
    } else if (icon == QMessageBox::Critical) {
        // This box has an empty title, unlike those of errorMessageBox checked in messageBoxes.
        QCOMPARE(answerer.boxes.first().title, QString());
        // The fixed text, then the file and the system's reason for it.
        const QString text = answerer.boxes.first().text;
        QVERIFY2(text.startsWith(parametrFileWriteErrorText() + QStringLiteral("\n\nФайл: ") + fullPath
                                 + QStringLiteral("\nПричина: ")),
                 qPrintable(text));
        // Qt gives "Unknown error" as the text of a device that has no error recorded, so finding
        // it would mean that the real reason was lost before the message was put together.
        QVERIFY2(!text.endsWith(QStringLiteral("Причина: ")) && !text.contains(QStringLiteral("Unknown error")),
                 qPrintable(text));
        QVERIFY(!answerer.boxes.first().hasParent);
    }
    // isFile is false both for a path that does not exist and for a folder, so one line covers all
    // the failing rows.
    QCOMPARE(QFileInfo(fullPath).isFile(), icon != QMessageBox::Critical);
}

void tst_SetupDevice::saveDialogProposal_data()
{
    // Each step answers one dialog: "save:NAME" or "open:NAME" chooses a file of the test folder,
    // "save:" or "open:" cancels; "unplug-save:NAME" has the modem leave while the dialog is open;
    // "model:ID" shows another model, with no dialog.
    // proposals: what every save dialog offered, "~" for the home folder.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("proposals");
    // Files that exist afterwards, and files that must still hold what the first save wrote.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("unchanged");

    // The model is called "Модем А/1 (A1)". A slash cannot stand in a file name, so the proposal
    // has an underscore there.
    const QString first = QStringLiteral("~/Модем А_1 (A1).sdp");
    QTest::newRow("cancel, save, propose the saved file")
        << QStringList{ "save:", "save:chosen.sdp", "save:" } << QStringList{ first, first, "~/chosen.sdp" }
        << QStringList{ "chosen.sdp" } << QStringList();
    // Needs a file system that tells letter case apart. The first file must keep its contents when
    // the second is written, and the proposal follows the latest name.
    QTest::newRow("a name differing only in letter case is another file")
        << QStringList{ "save:chosen.sdp", "save:Chosen.sdp", "save:" }
        << QStringList{ first, "~/chosen.sdp", "~/Chosen.sdp" }
        << QStringList{ "chosen.sdp", "Chosen.sdp" } << QStringList{ "chosen.sdp" };
    // The file is remembered although its contents were refused. Its upper-case suffix counts as
    // the right one, so no second suffix is added.
    QTest::newRow("a refused open of the same model is remembered")
        << QStringList{ "open:broken.SDP", "save:" } << QStringList{ "~/broken.SDP" }
        << QStringList{ "broken.SDP" } << QStringList{ "broken.SDP" };
    QTest::newRow("a name without suffix is saved with .sdp")
        << QStringList{ "save:setA", "save:" } << QStringList{ first, "~/setA.sdp" }
        << QStringList{ "setA.sdp" } << QStringList();
    // The remembered file belongs to A1. After the change to B2 the proposal is built from the
    // name of the new model, and the file of A1 must stay untouched.
    QTest::newRow("another model is not offered the last file")
        << QStringList{ "save:chosen.sdp", "model:B2", "save:" } << QStringList{ first, "~/Модем Б (B2).sdp" }
        << QStringList{ "chosen.sdp" } << QStringList{ "chosen.sdp" };
    // The file must still be written although the model was disconnected before the name had been
    // chosen.
    QTest::newRow("the modem leaves during the dialog") << QStringList{ "unplug-save:gone.sdp" }
        << QStringList{ first } << QStringList{ "gone.sdp" } << QStringList();
}

void tst_SetupDevice::saveDialogProposal()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, proposals);
    QFETCH(QStringList, files);
    QFETCH(QStringList, unchanged);

    WindowTestDir dir(Fixture);
    const QByteArray home = qgetenv("HOME");
    // HOME points at the test folder only while the window is being built, which is enough for its
    // proposals to start there. It is put back straight afterwards so that the rest of the process
    // keeps its own home folder.
    qputenv("HOME", dir.path().toUtf8());
    SetupDevice window;
    qputenv("HOME", home);
    connectAsDevice(window, QStringLiteral("A1"));
    window.show();
    QVERIFY(QFile::copy(QStringLiteral(SD_TESTDATA "/parametrfile/empty-revision.sdp"), dir.path() + "/broken.SDP"));

    QStringList offered;
    QString answer;
    bool unplug = false;
    // Both answer and unplug are captured by reference, so the loop below must set them before it
    // opens a dialog. Message boxes are not file dialogs and leave at the first check; the
    // answerer deals with them itself.
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        // Disconnects while the dialog is open and before a file is chosen, which is the order the
        // "unplug-" step describes.
        if (unplug)
            window.disconnectDevice();
        if (dialog->acceptMode() == QFileDialog::AcceptSave) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Сохранение параметров в файл"));
            QCOMPARE(dialog->nameFilters(), QStringList{ QStringLiteral("Файлы параметров (*.sdp)") });
            // The test folder's path is replaced by "~" so that the rows can name the expected
            // proposal without knowing where the folder lies.
            offered.append(dialog->selectedFiles().value(0).replace(dir.path(), QStringLiteral("~")));
        }
        if (answer.isEmpty())
            dialog->reject();
        else
            chooseFile(dialog, dir.path() + QLatin1Char('/') + answer);
    });

    // Holds the bytes found right after the step that first named a file, for the comparison with
    // unchanged at the end. The key is the name as typed: for "setA" no such file exists and the
    // entry stays empty, so that row lists nothing as unchanged.
    QMap<QString, QByteArray> firstSaved;
    Parametr *apn = window.devices().first()->parametrs().first();
    int dialogs = 0;
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("model:"))) {
            connectAsDevice(window, step.section(QLatin1Char(':'), 1));
            continue;
        }
        ++dialogs;
        // The part after the first colon: "save:chosen.sdp" gives "chosen.sdp",
        // "unplug-save:gone.sdp" gives "gone.sdp", and "save:" gives an empty string, which makes
        // the dialog cancel.
        answer = step.section(QLatin1Char(':'), 1);
        unplug = step.startsWith(QLatin1String("unplug-"));
        // Searches instead of testing the start, so that "unplug-save:" counts as a save as well.
        if (step.contains(QLatin1String("save:")))
            window.saveFile();
        else
            window.openFile();
        if (!answer.isEmpty() && !firstSaved.contains(answer)) {
            QFile file(dir.path() + QLatin1Char('/') + answer);
            firstSaved.insert(answer, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        // Without a new value, a save that went to the wrong file could write identical bytes and
        // pass the comparison of unchanged.
        apn->setValue(apn->value() + QLatin1Char('x')); // every save writes other values
    }

    QCOMPARE(offered, proposals);
    // Exactly one dialog per step: a second one, or none at all, would break the count.
    QCOMPARE(answerer.others, dialogs);
    const QString refused = parametrFileFormatErrorText();
    // The refused open is the only step that may raise a box. Saving stays silent because
    // main/confirm is not set.
    QCOMPARE(answerer.boxes.size(), steps.contains(QStringLiteral("open:broken.SDP")) ? 1 : 0);
    if (!answerer.boxes.isEmpty())
        QCOMPARE(answerer.boxes.first().text, refused);
    for (const QString &name : files)
        QVERIFY2(QFile::exists(dir.path() + QLatin1Char('/') + name), qPrintable(name));
    // Neither the proposed name nor a typed one may leave a file without the suffix behind.
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/Модем А_1 (A1)")));
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/setA")));
    for (const QString &name : unchanged) {
        QFile file(dir.path() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), firstSaved.value(name));
    }
}

void tst_SetupDevice::trayActions()
{
    WindowTestDir dir(Fixture, { { "main/confirm", true } });
    SetupDevice window;
    window.show();
    auto *menu = window.findChild<QMenu *>();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    QStringList captions;
    for (QAction *action : actions)
        captions.append(action->text());
    QCOMPARE(captions, (QStringList{ "Свернуть", "Восстановить", "Выход" }));

    // The actions are reached by position, which the caption check above has just confirmed: hide,
    // show, quit.
    actions.at(0)->trigger();
    QVERIFY(!window.isVisible());
    actions.at(1)->trigger();
    QVERIFY(window.isVisible());
    // No ModalAnswerer is in place, since leaving with nothing edited must not ask anything.
    actions.at(2)->trigger();
    QVERIFY(!window.isVisible());
    // Quitting from the tray treats the settings like a normal close: save-state is off, so the
    // file that held main/confirm is removed.
    QVERIFY(!QFile::exists(Settings::fileName()));
}

void tst_SetupDevice::withoutDescriptionFile()
{
    WindowTestDir dir(QStringLiteral("missing.xml"));
    SetupDevice window;
    QVERIFY(!window.isConfigRead());
    QVERIFY(window.devices().isEmpty());
    // Without a description the form is not built at all, so even the tab widget is missing.
    QVERIFY(!window.findChild<QTabWidget *>());

    // The unbuilt window survives every slot the device link or a test could reach.
    window.connectDevice(QStringLiteral("03eb:2fe4;A1"));
    window.createDeviceGUI(QStringLiteral("A1"));
    window.refreshGUI();
    window.updateGUI();
    window.cleanup();
    window.restoreState();
    window.testConnectedDevice();
    window.disconnectDevice();
    window.saveState();
    // Reaching this line is the main result, as the calls above run without the form's widgets;
    // none of them may have produced a current model either.
    QVERIFY(!window.current());
}

void tst_SetupDevice::dialogsStartInLastFolder()
{
    // Save-state has to be on, or closing the first window would delete the settings file and the
    // folder with it.
    WindowTestDir dir(Fixture, { { "main/save_state", true } });
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sets")));
    const QString sets = dir.path() + QStringLiteral("/sets");
    // Parameter files of this kind are refused in saveDialogProposal, so the folder has to be
    // remembered even when the chosen file cannot be loaded.
    QVERIFY(QFile::copy(QStringLiteral(SD_TESTDATA "/parametrfile/empty-revision.sdp"), sets + "/a.sdp"));
    QStringList started;
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        // The folder is noted before any file is chosen, so it is the one the dialog opened with.
        // The first dialog then picks a file and the later ones are only cancelled.
        started.append(dialog->directory().absolutePath());
        if (started.size() == 1)
            chooseFile(dialog, sets + "/a.sdp");
        else
            dialog->reject();
    });
    {
        // The inner block destroys this window before the next is built, so the third dialog can
        // learn the folder only from what was kept outside the window.
        SetupDevice window;
        window.openFile();
        window.openFile();
        window.close();
    }
    // Kept in the settings file: the next start opens there as well.
    SetupDevice again;
    again.openFile();

    QCOMPARE(started.size(), 3);
    // Makes sure the first dialog did not start in the target folder already, which would leave
    // the two checks below without meaning.
    QVERIFY(started.at(0) != sets);
    QCOMPARE(started.at(1), sets);
    QCOMPARE(started.at(2), sets);
    QCOMPARE(WindowTestDir::setting("main/lastFolder").toString(), sets);
}

void tst_SetupDevice::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");

    QTest::newRow("write, Return") << "writeDeviceButton" << int(Qt::Key_Return);
    // Qt has separate codes for Return and the keypad's Enter, and a real keypad also sets
    // KeypadModifier, which the test adds for this key.
    QTest::newRow("read, keypad Enter") << "readDeviceButton" << int(Qt::Key_Enter);
    QTest::newRow("open a file, Return") << "readFromButton" << int(Qt::Key_Return);
    QTest::newRow("notifications box, Return") << "confirmOP" << int(Qt::Key_Return);
    QTest::newRow("help, Return") << "helpButton" << int(Qt::Key_Return);
}

void tst_SetupDevice::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    QVERIFY(showActiveDevice(window));
    auto *target = window.findChild<QAbstractButton *>(button);
    QVERIFY(target && target->isVisible());
    target->setFocus();
    // The key should arrive at a button that really holds the focus, so the test waits until the
    // focus has moved.
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    // Whatever the button opens is answered at once.
    ModalAnswerer answerer;

    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QTRY_COMPARE(clicked.count(), 1);
}

void tst_SetupDevice::shortcuts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("shown");

    QTest::newRow("write") << "writeDeviceButton" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W) << "Ctrl+Shift+W";
    QTest::newRow("read") << "readDeviceButton" << QKeySequence(Qt::Key_F5) << "F5";
    QTest::newRow("open") << "readFromButton" << QKeySequence(Qt::CTRL | Qt::Key_O) << "Ctrl+O";
    QTest::newRow("save") << "writeToButton" << QKeySequence(Qt::CTRL | Qt::Key_S) << "Ctrl+S";
}

void tst_SetupDevice::shortcuts()
{
    QFETCH(QString, button);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, shown);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    QVERIFY(showActiveDevice(window));
    auto *target = window.findChild<QAbstractButton *>(button);
    // Each tool tip ends with its key in brackets, for example " (Ctrl+S)", so tip and shortcut
    // have to be changed together.
    QVERIFY2(target->toolTip().endsWith(QStringLiteral(" (") + shown + QLatin1Char(')')), qPrintable(target->toolTip()));
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    ModalAnswerer answerer;

    // Sent to the window and not to the button: the shortcut has to work wherever the focus is.
    QTest::keySequence(&window, keys);

    QTRY_COMPARE(clicked.count(), 1);
    // The write needs both modifiers: Ctrl+W alone writes nothing.
    if (button == QLatin1String("writeDeviceButton")) {
        QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key_W));
        // A click that must not happen cannot be polled for, so the test allows a short time for
        // it and then counts again.
        QTest::qWait(50);
        QCOMPARE(clicked.count(), 1);
    }
}

// Tab goes round the controls a technician uses, never stopping where typing would go nowhere.
void tst_SetupDevice::tabStopsTakeTyping()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    QVERIFY(showActiveDevice(window));
    auto *write = window.findChild<QAbstractButton *>("writeDeviceButton");
    write->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), write);

    QStringList stops;
    // The round ends when the focus comes back to the write button. The check for an empty list
    // lets the first pass run while the focus is still there, and the limit of 40 ends the loop if
    // the focus never returns.
    for (int i = 0; i < 40 && (stops.isEmpty() || QApplication::focusWidget() != write); ++i) {
        QWidget *focused = QApplication::focusWidget();
        // Widgets without an object name are noted by their class name.
        stops.append(focused->objectName().isEmpty() ? QString::fromLatin1(focused->metaObject()->className())
                                                     : focused->objectName());
        // Scroll areas include the help browser. Neither they nor labels take typed values, so Tab
        // must skip them.
        QVERIFY2(!qobject_cast<QAbstractScrollArea *>(focused) && !qobject_cast<QLabel *>(focused), qPrintable(stops.last()));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // The page's editors come between the tab bar and the bottom row, which ends with help.
    const int lastEditor = stops.lastIndexOf(QStringLiteral("value"));
    // The write button is always the first stop, so any editor found has an index above 0, while
    // -1 would mean that Tab never reached a field.
    QVERIFY2(lastEditor > 0, qPrintable(stops.join(' ')));
    // What follows the last editor is the complete bottom row, because the round stops just before
    // the write button would be noted again.
    QCOMPARE(stops.mid(lastEditor + 1),
             (QStringList{"confirmOP", "saveState", "helpButton"}));
    QVERIFY2(stops.indexOf(QStringLiteral("QTabBar")) < stops.indexOf(QStringLiteral("value")), qPrintable(stops.join(' ')));
}

void tst_SetupDevice::helpWithoutBrowserWarns()
{
    // No URL handler and the offscreen platform opens nothing: as a desktop without a browser.
    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.show();
    ModalAnswerer answerer;
    // The help button is available without a model, as the "no model" rows of stateTable show, so
    // nothing has to be connected first.
    QTest::mouseClick(window.findChild<QPushButton *>("helpButton"), Qt::LeftButton);

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes.at(0).title, Title + ": Ошибочная ситуация");
    QVERIFY2(answerer.boxes.at(0).text.startsWith(QStringLiteral("Не удалось открыть справку ")), qPrintable(answerer.boxes.at(0).text));
}

void tst_SetupDevice::tabBarLeadsIntoShownTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("field");

    QTest::newRow("first tab") << 0 << "APN";
    QTest::newRow("second tab") << 1 << "Порт";
    QTest::newRow("third tab, the secret first") << 2 << "PIN-код SIM-карты";
}

void tst_SetupDevice::tabBarLeadsIntoShownTab()
{
    QFETCH(int, tab);
    QFETCH(QString, field);

    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    // The tab is chosen by keyboard: Home goes to the first one and each Right moves on by one, so
    // tab 2 takes two presses.
    QTest::keyClick(tabs->tabBar(), Qt::Key_Home);
    for (int i = 0; i < tab; ++i)
        QTest::keyClick(tabs->tabBar(), Qt::Key_Right);
    QCOMPARE(tabs->currentIndex(), tab);
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tabs->tabBar()));

    QTest::keyClick(tabs->tabBar(), Qt::Key_Tab);
    // QCOMPARE needs both sides to have the same type, hence the cast to QWidget.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editorOf(window, field)));

    // Through the tab's fields and on to the bottom row.
    QWidget *focused = QApplication::focusWidget();
    // Stops as soon as the focus leaves the editors. The limit means that a tab of the description
    // file may hold at most five fields for the check at the end to work.
    for (int i = 0; i < 5 && focused && focused->objectName() == QLatin1String("value"); ++i) {
        // The focus must never slip into a field of a tab that is not shown.
        QCOMPARE(tabOf(tabs, focused), tab);
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    QCOMPARE(focused, window.findChild<QWidget *>("confirmOP"));
}

void tst_SetupDevice::f1OpensHelpOfShownTab_data()
{
    QTest::addColumn<int>("tab");
    // Empty means that the tab has no help of its own, and the model's help page is expected to
    // open outside the window.
    QTest::addColumn<QString>("help");

    QTest::newRow("tab with help: its help beside the fields") << 2 << "Справка по SIM-карте";
    QTest::newRow("tab without help: the model's help page") << 1 << "";
}

void tst_SetupDevice::f1OpensHelpOfShownTab()
{
    QFETCH(int, tab);
    QFETCH(QString, help);

    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    tabs->setCurrentIndex(tab);
    auto *browser = window.findChild<QTextBrowser *>("helpBrowser");
    // Dragged shut by the technician earlier.
    auto *splitter = window.findChild<QSplitter *>("mainSplitter");
    splitter->setSizes({splitter->width(), 0});
    // Takes over these URL schemes, so an opened page is recorded instead of being handed to the
    // desktop.
    UrlCatcher catcher({QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")});
    // The field must lie on the tab chosen above, since a widget on a hidden page cannot take the
    // focus.
    editorOf(window, tab == 2 ? QStringLiteral("Оператор") : QStringLiteral("Порт"))->setFocus();

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);

    if (help.isEmpty()) {
        // One page only, and just the end of its address is compared, so it does not matter where
        // the documentation is kept.
        QCOMPARE(catcher.urls.size(), 1);
        QVERIFY2(catcher.urls.at(0).toString().endsWith(QStringLiteral("docs/t3.html")), qPrintable(catcher.urls.at(0).toString()));
    } else {
        QVERIFY(catcher.urls.isEmpty());
        QVERIFY(browser->toPlainText().contains(help));
        QVERIFY(browser->isVisible());
        // The pane was dragged to zero width above, so its size is checked besides its visibility:
        // pressing F1 must have given it room again.
        QVERIFY(splitter->sizes().at(splitter->indexOf(browser)) > 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(browser));
    }
}

void tst_SetupDevice::ctrlQClosesAsCloseButton_data()
{
    QTest::addColumn<bool>("edit");
    // Sets the answer to the question about unwritten changes. It has no effect in the first row,
    // where no question may appear.
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("closed");

    QTest::newRow("nothing changed: closes at once") << false << false << true;
    QTest::newRow("changed, keep editing") << true << false << false;
    QTest::newRow("changed, close without writing") << true << true << true;
}

void tst_SetupDevice::ctrlQClosesAsCloseButton()
{
    QFETCH(bool, edit);
    QFETCH(bool, yes);
    QFETCH(bool, closed);

    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    ModalAnswerer answerer;
    answerer.reply = yes ? QMessageBox::Yes : QMessageBox::No;
    QLineEdit *apn = editorOf(window, QStringLiteral("APN"));
    apn->setFocus();
    if (edit)
        QTest::keyClicks(apn, QStringLiteral(".x"));

    // The key goes to the editor that has the focus, so the shortcut must work from within a field
    // and not be swallowed by it.
    QTest::keyClick(apn, Qt::Key_Q, Qt::ControlModifier);

    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(answerer.boxes.size(), edit ? 1 : 0);
    if (edit)
        QCOMPARE(answerer.boxes.at(0).text, QStringLiteral("Изменения не записаны в модем. Закрыть без записи?"));
    // The key typed nothing.
    QCOMPARE(apn->text(), edit ? QStringLiteral("internet.x") : QStringLiteral("internet"));
}

void tst_SetupDevice::refusedCharacterNamed_data()
{
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");

    QTest::newRow("typed umlaut") << false << "ö" << "ö";
    // The sign € is part of CP1251 and passes, so 日 is the first character refused. The ö after it
    // is refused as well but not named.
    QTest::newRow("pasted text, the first character refused") << true << "abc€日ö" << "日";
    // The emoji takes two UTF-16 units, and the message has to show both together; half of the
    // pair would not be a readable character.
    QTest::newRow("pasted emoji, one character though two units") << true << QString::fromUtf8("x\xF0\x9F\x98\x80") << QString::fromUtf8("\xF0\x9F\x98\x80");
}

void tst_SetupDevice::refusedCharacterNamed()
{
    QFETCH(bool, paste);
    QFETCH(QString, text);
    QFETCH(QString, named);

    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    QLineEdit *apn = editorOf(window, QStringLiteral("APN"));
    apn->setFocus();
    // Clears a tip left by an earlier row, which could otherwise be taken for the expected one.
    QToolTip::hideText();

    if (paste) {
        QApplication::clipboard()->setText(text);
        QTest::keySequence(apn, QKeySequence::Paste);
    } else {
        typeText(apn, text);
    }

    // A paste is refused as a whole: not even the harmless "abc" before the refused character is
    // inserted.
    QCOMPARE(apn->text(), QStringLiteral("internet"));
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("Символ «%1» модем сохранить не может").arg(named));

    // Characters CP1251 holds raise no tip.
    QToolTip::hideText();
    // Qt hides a tool tip after a short delay, so the test waits until its text is gone before it
    // looks for a new one.
    QTRY_VERIFY(QToolTip::text().isEmpty());
    typeText(apn, QStringLiteral("№ё"));
    QCOMPARE(apn->text(), QStringLiteral("internet№ё"));
    QVERIFY(QToolTip::text().isEmpty());
}

void tst_SetupDevice::secretMaskedShownWhileHeld()
{
    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    // The button for revealing the PIN can only become visible while the tab that holds the field
    // is shown.
    window.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(2);
    QLineEdit *pin = editorOf(window, QStringLiteral("PIN-код SIM-карты"));
    QLineEdit *other = editorOf(window, QStringLiteral("Оператор"));
    QCOMPARE(pin->echoMode(), QLineEdit::Password);
    QCOMPARE(other->echoMode(), QLineEdit::Normal);
    // An ordinary field must not offer to reveal anything.
    QVERIFY(!other->findChild<QAction *>("revealAction"));
    auto *reveal = pin->findChild<QAction *>("revealAction");
    QVERIFY(reveal);
    QToolButton *button = nullptr;
    // QLineEdit makes its own tool button for an action added to it and offers no direct access to
    // it, so the button is recognised by its default action.
    for (QToolButton *candidate : pin->findChildren<QToolButton *>()) {
        if (candidate->defaultAction() == reveal)
            button = candidate;
    }
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());

    // Press and release are sent separately because the PIN may be readable only between the two.
    QTest::mousePress(button, Qt::LeftButton);
    QCOMPARE(pin->echoMode(), QLineEdit::Normal);
    QCOMPARE(pin->displayText(), QStringLiteral("1234"));
    QTest::mouseRelease(button, Qt::LeftButton);
    QCOMPARE(pin->echoMode(), QLineEdit::Password);
    QVERIFY(pin->displayText() != QStringLiteral("1234"));
    // Masking affects displayText alone; text() gives the real value in either mode, so the stored
    // PIN is untouched.
    QCOMPARE(pin->text(), QStringLiteral("1234"));
}

void tst_SetupDevice::tabMarkedChangedOrInvalid()
{
    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    const QImage changed = iconImage(QIcon(QStringLiteral(":/images/tab-changed.png")));
    const QImage invalid = iconImage(QIcon(QStringLiteral(":/images/tab-invalid.png")));
    // If a picture failed to load or both were the same, the icon comparisons below would prove
    // nothing.
    QVERIFY(!changed.isNull() && !invalid.isNull() && changed != invalid);
    for (int index = 0; index < tabs->count(); ++index)
        QVERIFY(tabs->tabIcon(index).isNull());
    // Noted for the comparison at the end: the state of a tab may show in its icon but must never
    // alter its caption.
    const QStringList captions{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)};
    QCOMPARE(captions, (QStringList{"Связь", "Порты", "SIM"}));

    QLineEdit *port = editorOf(window, QStringLiteral("Порт"));
    tabs->setCurrentIndex(1);
    port->setFocus();
    // Selects the old value so that the typed digits replace it instead of being added to it.
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("6000"));
    QTRY_COMPARE(iconImage(tabs->tabIcon(1)), changed);
    QVERIFY(tabs->tabIcon(0).isNull());
    QVERIFY(tabs->tabIcon(2).isNull());

    // Invalid wins over changed; put back, the mark goes.
    port->selectAll();
    // The value 0 is both changed and out of range, so it shows which of the two marks takes
    // precedence.
    QTest::keyClicks(port, QStringLiteral("0"));
    QTRY_COMPARE(iconImage(tabs->tabIcon(1)), invalid);
    port->selectAll();
    // 5000 is the value the field started with, so the tab counts as neither changed nor invalid.
    QTest::keyClicks(port, QStringLiteral("5000"));
    QTRY_VERIFY(tabs->tabIcon(1).isNull());
    QCOMPARE((QStringList{tabs->tabText(0), tabs->tabText(1), tabs->tabText(2)}), captions);
}

void tst_SetupDevice::refusedFileLogged()
{
    WindowTestDir dir(TabsFixture);
    SetupDevice window;
    QVERIFY(showActive(window, QStringLiteral("T3")));
    // A parameter file of the other model of a description file.
    WindowTestDir other(Fixture, {{"main/template", true}, {"template/devID", "A1"}});
    QString path;
    {
        // Template mode gives this second window the model A1 without a modem, so it can write a
        // sound parameter file that the T3 window must refuse because of its model.
        SetupDevice maker;
        QVERIFY(maker.current());
        // Lies in the system's temporary folder and not in a test folder, hence the removal at the
        // end.
        path = QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("sdwindow-a1.sdp"));
        QVERIFY(maker.saveParametrFileAs(path));
    }
    // Starts only after the file has been written, so messages from making it cannot be mistaken
    // for those of the refused load.
    LogCapture log;
    ModalAnswerer answerer;

    window.loadParametrFile(path);

    QCOMPARE(answerer.boxes.size(), 1);
    const QStringList lines = log.lines().filter(QStringLiteral("Файл параметров не открыт: ") + QDir::toNativeSeparators(path));
    QCOMPARE(lines.size(), 1);
    // The box text may run over several lines while the log entry is a single one; simplified()
    // turns line breaks into spaces so that the two can be compared.
    QVERIFY2(lines.first().contains(answerer.boxes.at(0).text.simplified()), qPrintable(lines.first()));
    QFile::remove(path);
}

// Creates the QApplication that the widgets need and runs the slots. The include after it is
// required because a class with Q_OBJECT in a source file has its moc output compiled as part of
// that same file.
QTEST_MAIN(tst_SetupDevice)
#include "tst_setupdevice.moc"
