/*
 * Runs the SetupDevice window in template mode in a temporary folder and checks its widgets, its
 * current model and what reaches the settings file. The cases go from start-up with a stored model
 * id through the radio buttons and the chooser dialog to opening a parameter file. In each test
 * WindowTestDir comes before the window, because the window takes its mode and model from the
 * settings re-read there. Modal dialogs hold up the call that opens them, so a ModalAnswerer has
 * to be in place beforehand.
 */
#include <QtTest>

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "files/appbasename.h"
#include "ui/settings.h"
#include "ui/chocetemplate.h"
#include "model/device.h"
#include "app/devicelinkwiring.h"
#include "files/parametrfile.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "link/threadusb.h"
#include "tests/support/modalanswerer.h"
#include "tests/support/testmodel.h"
#include "tests/support/windowtestdir.h"

namespace {
// The expectations below rest on two models of this fixture: A1, with APN internet, Порт 5000 and
// read-only Версия 1.00, and B2, whose APN is empty or absent.
const QString Fixture = QStringLiteral("shared/window.xml");

// The value editors of the page, by the names of their rows.
QMap<QString, QString> shownValues(SetupDevice &window)
{
    QMap<QString, QString> values;
    for (ParametrWidget *row : window.findChildren<ParametrWidget *>()) {
        // Asks about visibility relative to the window, so a row hidden on its own account is
        // skipped, while a row counts even if the window itself is not shown.
        if (row->isVisibleTo(&window))
            values.insert(row->findChild<QLabel *>("name")->text(), row->findChild<QLineEdit *>("value")->text());
    }
    return values;
}

// True when the model, the shared mode setting and the widgets all agree. isVisible needs the
// whole chain of parents shown, so this holds only after window.show().
bool isTemplateState(SetupDevice &window)
{
    return window.current() && Settings::instance()->isTemplateMode()
        && window.findChild<QGroupBox *>("configDevice")->isVisible()
        && window.findChild<QPushButton *>("makeTemplateButton")->isVisible()
        && !window.findChild<QLabel *>("label")->isVisible();
}
}

class tst_TemplateMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startUp_data();
    void startUp();
    void radioButtons();
    void chooser_data();
    void chooser();
    void fileChoosesModel_data();
    void fileChoosesModel();
};

void tst_TemplateMode::initTestCase()
{
    // Qt needs this explicit call when resources are linked in from a static library, where they
    // would otherwise not be registered.
    Q_INIT_RESOURCE(resources);
    // WindowTestDir names the copied fixture after this, so it is set before the first test makes
    // its folder.
    appBaseName = QStringLiteral("sdtemplate");
}

void tst_TemplateMode::startUp_data()
{
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("expectedId");

    QTest::newRow("stored model") << true << "A1" << "A1";
    QTest::newRow("stored model, switch off") << false << "A1" << "";
    // Ids are matched by exact case, so a1 does not find A1 and the window starts without a model,
    // just as for an unknown id.
    QTest::newRow("id in another letter case") << true << "a1" << "";
    QTest::newRow("id of no model") << true << "ZZ" << "";
    QTest::newRow("no id") << true << "" << "";
}

void tst_TemplateMode::startUp()
{
    QFETCH(bool, templateMode);
    QFETCH(QString, storedId);
    QFETCH(QString, expectedId);

    WindowTestDir dir(Fixture, { { "main/template", templateMode }, { "template/devID", storedId } });
    SetupDevice window;
    window.show();

    // A missing model gives a null string, which compares equal to the empty expectedId of the
    // rows without a model.
    QCOMPARE(window.current() ? window.current()->id() : QString(), expectedId);
    QCOMPARE(window.findChild<QRadioButton *>("settupTemplateButton")->isChecked(), templateMode);
    QCOMPARE(window.findChild<QPushButton *>("makeTemplateButton")->isVisible(), templateMode);
    // Template mode with no usable id still shows the mode's radio button and the template button;
    // only the page of values gives way to the hint label.
    if (expectedId.isEmpty()) {
        QVERIFY(window.findChild<QLabel *>("label")->isVisible());
        QVERIFY(!window.findChild<QGroupBox *>("configDevice")->isVisible());
        QCOMPARE(window.windowTitle(), QStringLiteral("SetupDevice"));
        return;
    }
    QVERIFY(isTemplateState(window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Стенд"));
    QCOMPARE(window.findChild<QGroupBox *>("configDevice")->title(), QStringLiteral("Модем А/1 (A1)"));
    const QMap<QString, QString> defaults{ { "APN", "internet" }, { "Порт", "5000" }, { "Версия", "1.00" } };
    // Retries while events are processed, so rows that get their text after show() are still
    // accepted.
    QTRY_COMPARE(shownValues(window), defaults);
}

void tst_TemplateMode::radioButtons()
{
    WindowTestDir dir(Fixture, { { "main/template", true }, { "template/devID", "A1" } });
    SetupDevice window;
    window.show();
    QVERIFY(isTemplateState(window));
    auto *deviceRadio = window.findChild<QRadioButton *>("setupDeviceButton");
    auto *templateRadio = window.findChild<QRadioButton *>("settupTemplateButton");

    QTest::mouseClick(deviceRadio, Qt::LeftButton);
    QVERIFY(deviceRadio->isChecked());
    QVERIFY(!Settings::instance()->isTemplateMode());
    // Read back from the file, not from the shared object, so the click is shown to have been
    // saved as well as applied.
    QCOMPARE(WindowTestDir::setting("main/template").toBool(), false);
    QVERIFY(!window.current());
    QVERIFY(window.findChild<QLabel *>("label")->isVisible());
    QVERIFY(!window.findChild<QGroupBox *>("configDevice")->isVisible());
    QVERIFY(!window.findChild<QPushButton *>("makeTemplateButton")->isVisible());

    // Back on: the model stored under template/devID returns.
    QTest::mouseClick(templateRadio, Qt::LeftButton);
    QVERIFY(templateRadio->isChecked());
    QVERIFY(isTemplateState(window));
    QCOMPARE(window.current()->id(), QStringLiteral("A1"));
    QCOMPARE(WindowTestDir::setting("main/template").toBool(), true);
}

void tst_TemplateMode::chooser_data()
{
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("pick");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<QString>("expectedApn");
    // Whether the unsaved edit is asked about before it is dropped.
    QTest::addColumn<bool>("asked");

    // The question appears just where an edit would be lost: A1 is edited and then replaced, even
    // by itself. Without a model there is nothing to edit, and after a cancel the edit stays on
    // the page, so neither of those asks.
    QTest::newRow("created in the template state") << "A1" << "B2" << true << "B2" << "" << true;
    QTest::newRow("created without a model") << "" << "A1" << true << "A1" << "internet" << false;
    QTest::newRow("same model again drops the edits") << "A1" << "A1" << true << "A1" << "internet" << true;
    QTest::newRow("cancelled") << "A1" << "B2" << false << "A1" << "edited" << false;
}

void tst_TemplateMode::chooser()
{
    QFETCH(QString, storedId);
    QFETCH(QString, pick);
    QFETCH(bool, create);
    QFETCH(QString, expectedId);
    QFETCH(QString, expectedApn);
    QFETCH(bool, asked);

    WindowTestDir dir(Fixture, { { "main/template", true }, { "template/devID", storedId } });
    SetupDevice window;
    ThreadUSB link;
    wireDeviceLink(&link, &window);
    window.show();
    // With no stored id the window has no model, findParametr returns null and no edit is made;
    // that is why the row "created without a model" expects no question.
    if (Parametr *apn = findParametr(window.current(), QStringLiteral("APN")))
        apn->setValue(QStringLiteral("edited"));

    int chooserRuns = 0;
    // The chooser runs inside the mouse click below, which returns once it is closed. Message
    // boxes are not handled here: they get the answer set in reply and are recorded in boxes.
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *chooser = qobject_cast<ChoceTemplate *>(modal);
        if (!chooser)
            return;
        ++chooserRuns;
        auto *combo = chooser->findChild<QComboBox *>("comboBox");
        // The entries carry the model id as their data, so the pick does not depend on their order
        // or visible text.
        combo->setCurrentIndex(combo->findData(pick));
        chooser->findChild<QPushButton *>(create ? "createTemplateButton" : "cancelButton")->click();
    });
    answerer.reply = QMessageBox::Yes;
    QTest::mouseClick(window.findChild<QPushButton *>("makeTemplateButton"), Qt::LeftButton);

    QCOMPARE(chooserRuns, 1);
    QCOMPARE(answerer.boxes.size(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);
        QVERIFY(answerer.boxes.at(0).text.startsWith(QStringLiteral("Изменения шаблона не сохранены в файл.")));
    }
    QVERIFY(isTemplateState(window));
    QCOMPARE(window.current()->id(), expectedId);
    // The stored id follows the created template and is untouched by a cancel: the last row picks
    // B2 but must still find A1 in the file.
    QCOMPARE(WindowTestDir::setting("template/devID").toString(), create ? pick : storedId);
    Parametr *apn = findParametr(window.current(), QStringLiteral("APN"));
    // B2 may lack the parameter altogether; that counts as the empty value its row expects.
    QCOMPARE(apn ? apn->value() : QString(), expectedApn);
    if (apn)
        QTRY_COMPARE(shownValues(window).value(QStringLiteral("APN")), expectedApn);
}

void tst_TemplateMode::fileChoosesModel_data()
{
    QTest::addColumn<QString>("fileId");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<QString>("message");

    QTest::newRow("model of the file") << "A1" << false << "A1" << QString();
    // Together with the row above this shows that the success text depends on the messages
    // setting, whereas the last row expects its error box with messages off.
    QTest::newRow("model of the file, messages on") << "A1" << true << "A1" << parametrFileLoadedText();
    QTest::newRow("id in another letter case") << "a1" << true << "" << parametrFileNoModelErrorText("a1");
    QTest::newRow("id of no model") << "ZZ" << false << "" << parametrFileNoModelErrorText("ZZ");
}

void tst_TemplateMode::fileChoosesModel()
{
    QFETCH(QString, fileId);
    QFETCH(bool, confirm);
    QFETCH(QString, expectedId);
    QFETCH(QString, message);

    WindowTestDir dir(Fixture, { { "main/template", true }, { "template/devID", "A1" } });
    const QString file = dir.path() + QStringLiteral("/values.sdp");
    {
        // This window starts in template mode on A1, so it has a model to edit and save. It is
        // gone before the window under test opens the file.
        SetupDevice maker;
        findParametr(maker.current(), QStringLiteral("APN"))->setValue(QStringLiteral("m2m.test"));
        // Версия is read-only, so this value must not come through when the file is loaded; the
        // last check expects 1.00 again.
        findParametr(maker.current(), QStringLiteral("Версия"))->setValue(QStringLiteral("9.99"));
        maker.saveParametrFileAs(file);
    }
    QFile sdp(file);
    QVERIFY(sdp.open(QIODevice::ReadWrite));
    const QByteArray text = sdp.readAll().replace("id=\"A1\"", "id=\"" + fileId.toUtf8() + "\"");
    // Reading left the position at the end, so the old text is cut away first; otherwise the new
    // text would be added after it.
    sdp.resize(0);
    sdp.write(text);
    sdp.close();

    // Changed after the maker window, which needed the mode on. The window under test thus starts
    // empty, and a model it gets can only come from the file.
    Settings::instance()->setTemplateMode(false);
    Settings::instance()->setConfirmOP(confirm);
    SetupDevice window;
    window.show();
    QVERIFY(!window.current());

    ModalAnswerer answerer([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Открытие файла параметров"));
            chooseFile(dialog, file);
        }
    });
    window.openFile();

    // The file dialog is counted in others and message boxes in boxes, so an unexpected dialog of
    // either kind fails the test.
    QCOMPARE(answerer.others, 1);
    QCOMPARE(answerer.boxes.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(answerer.boxes.first().text, message);
    QCOMPARE(window.current() ? window.current()->id() : QString(), expectedId);
    // A file with a known model turns template mode on by itself; a refused file leaves it off.
    QCOMPARE(Settings::instance()->isTemplateMode(), !expectedId.isEmpty());
    if (expectedId.isEmpty()) {
        QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
        return;
    }
    QVERIFY(isTemplateState(window));
    QCOMPARE(WindowTestDir::setting("template/devID").toString(), expectedId);
    // Read-only parameters keep their own values.
    const QMap<QString, QString> loaded{ { "APN", "m2m.test" }, { "Порт", "5000" }, { "Версия", "1.00" } };
    QTRY_COMPARE(shownValues(window), loaded);
}

QTEST_MAIN(tst_TemplateMode)
#include "tst_templatemode.moc"
