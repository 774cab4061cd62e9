#include <memory>
#include <utility>

#include <QtTest>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpression>

#include "files/appbasename.h"
#include "ui/settings.h"
#include "model/device.h"
#include "model/parametr.h"
#include "app/devicelinkwiring.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "link/threadusb.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/logcapture.h"
#include "tests/support/modalanswerer.h"
#include "tests/support/testmodel.h"
#include "tests/support/windowtestdir.h"
#include "tools/virtualmodem/usbtestbed.h"

namespace {
// A modem in its DFU bootloader: the ids of atxmega32a4u.
const quint16 ModemVendor = 0x03eb, ModemProduct = 0x2fe4;

// Field places in the image: id area of 16 bytes, then APN (32), port (6), version (8, read-only).
const int ApnAt = 16, ApnLen = 32, PortAt = 48, PortLen = 6, VersionAt = 54, VersionLen = 8;

// A GSM1 modem's EEPROM: every byte outside the fields differs from its neighbours.
QByteArray modemImage(const QString &id = QStringLiteral("GSM1"), const QString &version = QStringLiteral("2.01"))
{
    QByteArray image(2048, '\0');
    // Values run from 0x20 to 0x7a and start over every 91 bytes, so a write that lands one byte
    // off, or spills out of its field, changes the image. The fields go in afterwards because this
    // loop covers them too.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(0x20 + i % 91);
    // The four fields lie end to end: id 0 to 15, APN 16 to 47, port 48 to 53, version 54 to 61.
    // Writing one too long would damage the next.
    putField(image, 0, 16, id);
    putField(image, ApnAt, ApnLen, "m2m.beeline");
    putField(image, PortAt, PortLen, "7000");
    putField(image, VersionAt, VersionLen, version);
    return image;
}

QLineEdit *editorOf(SetupDevice &window, const QString &name);

QString statusLine(SetupDevice &window)
{
    return window.findChild<QLabel *>("statusLine")->text();
}

ParametrWidget *rowNamed(SetupDevice &window, const QString &name)
{
    // isVisibleTo() asks whether the row would show if the window did, so rows on hidden pages are
    // passed over even when they bear the same name. The result is null while no such row exists,
    // for example before the page is built.
    for (ParametrWidget *row : window.findChildren<ParametrWidget *>()) {
        if (row->isVisibleTo(&window) && row->findChild<QLabel *>("name")->text() == name)
            return row;
    }
    return nullptr;
}

// The window and the device link wired as the program wires them; the link goes first.
struct WiredWindow
{
    WiredWindow()
    {
        // The wiring is done before the window is shown and before a slot plugs anything, so the
        // window misses no signal of the link.
        wireDeviceLink(&link, &window);
        window.show();
    }
    // Members are destroyed in reverse order. With the window declared first, the link is gone
    // before it and cannot signal a dead window.
    SetupDevice window;
    ThreadUSB link;
};

// A test folder, the stand-in tool serving a GSM1 modem's EEPROM, and the wired window, in that order.
struct ModemWorkspace
{
    WindowTestDir dir{QStringLiteral("mainflow/mainflow.xml")};
    // Members are initialised in the order they are declared, so the tool is put in place after
    // the folder is set up and before the window exists. A constructor cannot use QVERIFY, so the
    // outcome is kept here and each slot checks it first.
    const bool ready = FakeDfu::install() && FakeDfu::setEeprom(modemImage());
    WiredWindow wired;
};

QString shownValue(SetupDevice &window, const QString &name)
{
    // A missing row gives a null string instead of a crash, which lets QTRY_COMPARE poll while the
    // page is still being built. QCOMPARE takes null and empty strings as equal, so an empty
    // result does not prove that the row is there.
    ParametrWidget *row = rowNamed(window, name);
    return row ? row->findChild<QLineEdit *>("value")->text() : QString();
}

QLineEdit *editorOf(SetupDevice &window, const QString &name)
{
    ParametrWidget *row = rowNamed(window, name);
    return row ? row->findChild<QLineEdit *>("value") : nullptr;
}

// Types text over a row's value, as the user would.
void typeInto(SetupDevice &window, const QString &name, const QString &text)
{
    QLineEdit *editor = editorOf(window, name);
    // A failed check leaves only this helper; the calling slot goes on, already marked as failed.
    QVERIFY(editor);
    editor->setFocus();
    // With everything selected, the first key replaces the old value instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
}
}

class tst_MainFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void plugEditWriteReadUnplug();
    void modemOfNoModelShowsWhy();
    void failuresAreShown_data();
    void failuresAreShown();
    void writeRefusesAnotherModem_data();
    void writeRefusesAnotherModem();
    void oneModemOfTwo();
    void unsavedEditsAsk_data();
    void unsavedEditsAsk();
    void invalidValueNeverLeaves();
    void invalidTemplateNotSaved();
    void invalidFileShownMarked();
    void editsSurviveUnplug_data();
    void editsSurviveUnplug();
    void pressDuringSwapRefused_data();
    void pressDuringSwapRefused();
    void unreadablePlugWarnsOnce();
    void busyWhileWriting();
    void busyWhileAttaching();

private:
    void plug();
    void unplug();
    // Plugs the modem and waits for its page.
    void plugAndShow(SetupDevice &window);

    // Held by pointer because it may be made only after initTestCase() has found the wrapper.
    std::unique_ptr<UsbTestbed> bus;
    // Positive while plugged and -1 otherwise; the same holds for the second modem.
    int modem = -1;
    int second = -1;
};

void tst_MainFlow::initTestCase()
{
    // Resources linked in from a static library are not registered unless this is called.
    Q_INIT_RESOURCE(resources);
    appBaseName = QStringLiteral("sdflow");
    QVERIFY2(UsbTestbed::isUnderWrapper(), "run this test under umockdev-wrapper");
    // The bus must exist before the device link initialises libusb.
    bus.reset(new UsbTestbed);
}

void tst_MainFlow::cleanupTestCase()
{
    bus.reset();
}

// Runs after each slot, failed ones included. The slot's own window and link are destroyed by
// then, so they do not see this unplug.
void tst_MainFlow::cleanup()
{
    // Each test plugs the modem itself.
    unplug();
    // The exchange resets the number in the same step, so a modem is not unplugged twice.
    if (second > 0)
        bus->unplug(std::exchange(second, -1));
}

void tst_MainFlow::plugAndShow(SetupDevice &window)
{
    plug();
    // The current model and the filled rows are awaited separately, as the model may be set before
    // its values can be seen in the rows.
    QTRY_VERIFY(window.current());
    QTRY_COMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("m2m.beeline"));
}

void tst_MainFlow::plug()
{
    modem = bus->plug(ModemVendor, ModemProduct);
    QVERIFY2(modem > 0, qPrintable(bus->error()));
}

void tst_MainFlow::unplug()
{
    // Does nothing when no modem is plugged, so a slot may unplug its modem itself and cleanup()
    // can still follow.
    if (modem > 0)
        bus->unplug(std::exchange(modem, -1));
}

void tst_MainFlow::plugEditWriteReadUnplug()
{
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"));
    QVERIFY(FakeDfu::install());
    // This copy is kept in step with each expected change, so that the whole EEPROM can be
    // compared with it and not just one field.
    QByteArray image(2048, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(0x20 + i % 91);
    putField(image, 0, 16, "GSM1");
    putField(image, ApnAt, ApnLen, "m2m.beeline");
    putField(image, PortAt, PortLen, "7000");
    putField(image, 54, 8, "2.01");
    QVERIFY(FakeDfu::setEeprom(image));

    WiredWindow wired;
    SetupDevice &window = wired.window;
    QVERIFY(window.isConfigRead());
    ModalAnswerer answerer;

    // Plug: the page shows what the EEPROM holds.
    plug();
    QTRY_VERIFY(window.current());
    QCOMPARE(window.current()->id(), QStringLiteral("GSM1"));
    QTRY_COMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("m2m.beeline"));
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("7000"));
    QCOMPARE(shownValue(window, QStringLiteral("Версия")), QStringLiteral("2.01"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Модемы"));
    QCOMPARE(window.findChild<QGroupBox *>("configDevice")->title(), QStringLiteral("Модем GSM (GSM1)"));
    QVERIFY(window.findChild<QToolButton *>("writeDeviceButton")->isVisible());
    // A successful read says nothing while notifications are off, which is how the slot starts.
    QVERIFY(answerer.boxes.isEmpty());

    // From here on every success is announced.
    QTest::mouseClick(window.findChild<QCheckBox *>("confirmOP"), Qt::LeftButton);
    QVERIFY(Settings::instance()->isConfirmOP());

    // Type a new APN and write: only that field changes in the EEPROM.
    auto *apnEditor = rowNamed(window, QStringLiteral("APN"))->findChild<QLineEdit *>("value");
    apnEditor->setFocus();
    apnEditor->selectAll();
    QTest::keyClicks(apnEditor, QStringLiteral("internet.mts"));
    QCOMPARE(apnEditor->text(), QStringLiteral("internet.mts"));
    QTest::mouseClick(window.findChild<QToolButton *>("writeDeviceButton"), Qt::LeftButton);
    // The expected image differs from the first one in the 32 bytes of the APN alone. Comparing
    // all 2048 bytes shows that the port, the version and the filler around them were left as they
    // were.
    putField(image, ApnAt, ApnLen, "internet.mts");
    QCOMPARE(FakeDfu::eeprom(), image);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("Модемы: Информация"));

    // Change the EEPROM behind the program's back and read: the rows follow.
    putField(image, PortAt, PortLen, "8080");
    // No USB event goes with this change, so the window learns of it only through the read button.
    QVERIFY(FakeDfu::setEeprom(image));
    QTest::mouseClick(window.findChild<QToolButton *>("readDeviceButton"), Qt::LeftButton);
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("8080"));
    QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("internet.mts"));
    // The write gave the first box and this read the second.
    QCOMPARE(answerer.boxes.size(), 2);
    // Switched off again so that the replug below adds no box and the count can stay at 2.
    QTest::mouseClick(window.findChild<QCheckBox *>("confirmOP"), Qt::LeftButton);

    // Unplug: back to the no-model state.
    QPointer<ParametrWidget> oldRow = rowNamed(window, QStringLiteral("APN"));
    unplug();
    QTRY_VERIFY(!window.current());
    QVERIFY(window.findChild<QLabel *>("label")->isVisible());
    QVERIFY(!window.findChild<QGroupBox *>("configDevice")->isVisible());
    QVERIFY(!window.findChild<QToolButton *>("writeDeviceButton")->isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Модемы"));

    // Plug again: a new page with the EEPROM's current values.
    plug();
    QTRY_VERIFY(window.current());
    // The pointer becomes null only when the row is destroyed, which proves that the old page was
    // thrown away and not filled again.
    QTRY_VERIFY(oldRow.isNull());
    QTRY_COMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("8080"));
    QVERIFY(window.findChild<QGroupBox *>("configDevice")->isVisible());
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.others, 0);
}

void tst_MainFlow::modemOfNoModelShowsWhy()
{
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"));
    QVERIFY(FakeDfu::install());
    QByteArray image(2048, char(0xFF));
    // The id is readable but belongs to no model in the test's configuration, so the read succeeds
    // and only the lookup fails.
    putField(image, 0, 16, QStringLiteral("ZZZ9"));
    QVERIFY(FakeDfu::setEeprom(image));

    WiredWindow wired;
    SetupDevice &window = wired.window;
    QVERIFY(window.isConfigRead());
    auto *label = window.findChild<QLabel *>("label");
    // Kept to show that the reason is added after the usual text and that unplugging removes it
    // again.
    const QString usual = label->text();

    plug();
    QTRY_VERIFY(label->text().contains(QStringLiteral("ZZZ9")));
    QVERIFY(label->text().startsWith(usual));
    QVERIFY(label->isVisible());
    QVERIFY(!window.current());

    unplug();
    QTRY_COMPARE(label->text(), usual);
}

void tst_MainFlow::failuresAreShown_data()
{
    QTest::addColumn<QString>("fault");
    // With "flash" the fault strikes the flashing step alone, so the read made before a write
    // still works and the backup gets written.
    QTest::addColumn<QString>("faultOn");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("cause");

    QTest::newRow("read, modem unplugged") << "unplugged" << "" << false << "модем отключён во время чтения";
    QTest::newRow("read, flashing tool missing") << "missing" << "" << false
                                                 << "не удалось запустить программу прошивки ./sdflow.dll";
    QTest::newRow("write cut off by an unplug") << "unplugged" << "flash" << true << "модем отключён во время записи";
    QTest::newRow("write, flasher crashed") << "crash" << "flash" << true << "программа прошивки завершилась аварийно";
}

void tst_MainFlow::failuresAreShown()
{
    QFETCH(QString, fault);
    QFETCH(QString, faultOn);
    QFETCH(bool, write);
    QFETCH(QString, cause);

    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    // Notifications off, as by default: failures are shown all the same.
    QVERIFY(!Settings::instance()->isConfirmOP());
    ModalAnswerer answerer;
    plugAndShow(window);
    QVERIFY(statusLine(window).contains(QStringLiteral("Модем GSM (GSM1), Версия: 2.01")));
    QVERIFY(statusLine(window).endsWith(QStringLiteral(" · Изменений нет")));
    // The edit comes before the fault, to show that neither a failed write nor a failed read loses
    // it.
    typeInto(window, QStringLiteral("Порт"), QStringLiteral("7100"));
    QTRY_VERIFY(statusLine(window).contains(QStringLiteral("Изменено полей: 1 (не записано в модем)")));
    // The tool is taken away or made to fail only now, as the page had to be read with it working.
    if (fault == "missing")
        QVERIFY(FakeDfu::uninstall());
    else
        QVERIFY(FakeDfu::setFault(fault, faultOn));

    QTest::mouseClick(window.findChild<QToolButton *>(write ? "writeDeviceButton" : "readDeviceButton"),
                      Qt::LeftButton);

    QCOMPARE(answerer.boxes.size(), 1);
    const ShownBox box = answerer.boxes.at(0);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Модемы: Ошибочная ситуация"));
    QVERIFY2(box.text.startsWith(write ? QStringLiteral("Не удалось записать параметры в модем.")
                                       : QStringLiteral("Не удалось прочитать параметры из модема.")),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("Причина: ") + cause), qPrintable(box.text));
    const QString status = statusLine(window);
    // The cause is escaped because a text such as ./sdflow.dll has dots that would otherwise match
    // any character.
    QVERIFY2(status.contains(QRegularExpression((write ? QStringLiteral("Ошибка записи в ") : QStringLiteral("Ошибка чтения в "))
                                                + QStringLiteral("\\d\\d:\\d\\d:\\d\\d: ") + QRegularExpression::escape(cause))),
             qPrintable(status));
    if (write) {
        // The write reached the flasher: the modem may be partly written, and its backup is named.
        const QStringList backups = QDir(QStringLiteral("backup")).entryList({QStringLiteral("*.sdp")});
        // Each row has a new folder, so the one backup found must come from this write.
        QCOMPARE(backups.size(), 1);
        QVERIFY2(box.text.contains(QStringLiteral("Модем мог быть записан частично")), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("setupdevice-tool restore '%1'")
                                          .arg(QDir(QStringLiteral("backup")).absoluteFilePath(backups.first()))),
                 qPrintable(box.text));
    } else {
        // After a failed read the page still shows old values, and the status line has to say that
        // they are not the modem's.
        QVERIFY2(status.contains(QStringLiteral("Значения на странице не прочитаны из модема")), qPrintable(status));
    }
    // The edit stays, still marked as not written.
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("7100"));
    QVERIFY(status.contains(QStringLiteral("Изменено полей: 1 (не записано в модем)")));
    // The property on the editor is what marks the field, so the mark and the count in the status
    // line are checked apart.
    QCOMPARE(editorOf(window, QStringLiteral("Порт"))->property("changed").toBool(), true);
}

void tst_MainFlow::writeRefusesAnotherModem_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("cause");

    // The USB ids are the same in both rows; only the id and version inside the EEPROM can tell
    // the modems apart.
    QTest::newRow("another model, same USB ids") << "GSM9" << "2.01" << "В устройстве модель GSM9, на странице — GSM1";
    QTest::newRow("another modem of the model") << "GSM1" << "3.00" << "Версия модема 3.00, на странице — 2.01";
}

void tst_MainFlow::writeRefusesAnotherModem()
{
    QFETCH(QString, id);
    QFETCH(QString, version);
    QFETCH(QString, cause);

    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    plugAndShow(window);
    typeInto(window, QStringLiteral("APN"), QStringLiteral("written.by.mistake"));
    // Another modem answers at the shown one's place.
    const QByteArray other = modemImage(id, version);
    // The image is swapped with no unplug, so the page still shows the first modem when the button
    // is pressed. Only a check made just before writing can notice the change.
    QVERIFY(FakeDfu::setEeprom(other));

    QTest::mouseClick(window.findChild<QToolButton *>("writeDeviceButton"), Qt::LeftButton);

    QCOMPARE(FakeDfu::eeprom(), other);
    // No backup folder means that the refusal came before the backup step, not merely before
    // flashing.
    QVERIFY(!QDir(QStringLiteral("backup")).exists());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Warning);
    QVERIFY2(answerer.boxes.at(0).text.contains(QStringLiteral("Причина: ") + cause), qPrintable(answerer.boxes.at(0).text));
    QVERIFY(answerer.boxes.at(0).text.contains(QStringLiteral("В модем ничего не записано.")));
    // The page follows the modem that is plugged, or goes when its id names no model.
    if (id == QLatin1String("GSM1"))
        QTRY_COMPARE(shownValue(window, QStringLiteral("Версия")), version);
    else
        QTRY_VERIFY(window.findChild<QLabel *>("label")->text().contains(id));
    // Bringing the page up to date after the refusal must not raise a second box.
    QCOMPARE(answerer.boxes.size(), 1);
}

void tst_MainFlow::oneModemOfTwo()
{
    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    plugAndShow(window);
    // The last two parts of the device node name the place: a node ending in 001/002 gives
    // usb:001:002.
    const QString shownPlace = QStringLiteral("usb:%1").arg(UsbTestbed::node(modem).section('/', -2).replace('/', ':'));
    QVERIFY2(statusLine(window).contains(QLatin1Char('[') + shownPlace + QLatin1Char(']')), qPrintable(statusLine(window)));

    // Both modems have the same ids and serve the same image, so the place is all that tells them
    // apart.
    second = bus->plug(ModemVendor, ModemProduct);
    QVERIFY(second > 0);
    QTRY_VERIFY2(statusLine(window).contains(QStringLiteral("Подключено модемов: 2")), qPrintable(statusLine(window)));
    QTest::mouseClick(window.findChild<QToolButton *>("readDeviceButton"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QToolButton *>("writeDeviceButton"), Qt::LeftButton);
    // Every run for the shown modem names its place, and no run names the other.
    const QStringList commands = FakeDfu::runs().commands;
    // Attaching takes at least two runs, the read button one, and the write button two: the read
    // before writing and the flash itself. That makes 2 + 1 + 2 = 5, so fewer would mean that a
    // click did nothing.
    QVERIFY(commands.size() >= 5);
    for (const QString &command : commands)
        QVERIFY2(command.endsWith(QLatin1Char(' ') + shownPlace), qPrintable(command));

    // The shown modem goes: the page goes with it, then comes back for the one left.
    unplug();
    // Waiting for the old place to disappear comes first, since the next check could otherwise be
    // met by the page that is about to go.
    QTRY_VERIFY(!statusLine(window).contains(shownPlace));
    QTRY_VERIFY(window.current());
    const QString otherPlace = QStringLiteral("usb:%1").arg(UsbTestbed::node(second).section('/', -2).replace('/', ':'));
    QTRY_VERIFY2(statusLine(window).contains(QLatin1Char('[') + otherPlace + QLatin1Char(']')), qPrintable(statusLine(window)));
    QVERIFY(!statusLine(window).contains(QStringLiteral("Подключено модемов")));
    QVERIFY(answerer.boxes.isEmpty());
}

void tst_MainFlow::unsavedEditsAsk_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("closed");

    QTest::newRow("escape, nothing changed") << false << true << false << true;
    QTest::newRow("escape in a changed field, keep editing") << true << true << false << false;
    QTest::newRow("escape in a changed field, close") << true << true << true << true;
    QTest::newRow("close button, changed, keep editing") << true << false << false << false;
}

void tst_MainFlow::unsavedEditsAsk()
{
    QFETCH(bool, edit);
    QFETCH(bool, escape);
    QFETCH(bool, yes);
    QFETCH(bool, closed);

    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    // The answer has to be set before the window is closed, because the question is modal and is
    // answered while close or Escape is still being handled.
    answerer.reply = yes ? QMessageBox::Yes : QMessageBox::No;
    plugAndShow(window);
    if (edit)
        typeInto(window, QStringLiteral("APN"), QStringLiteral("unsaved.apn"));
    QLineEdit *editor = editorOf(window, QStringLiteral("APN"));
    // Escape is pressed inside the field, so the key has to get from the editor to the window to
    // close it.
    editor->setFocus();

    if (escape)
        QTest::keyClick(editor, Qt::Key_Escape);
    else
        window.close();

    QCOMPARE(window.isVisible(), !closed);
    // Without an edit the window closes unasked; with one there is exactly one question, whatever
    // the answer.
    QCOMPARE(answerer.boxes.size(), edit ? 1 : 0);
    if (edit) {
        QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);
        QCOMPARE(answerer.boxes.at(0).text, QStringLiteral("Изменения не записаны в модем. Закрыть без записи?"));
    }
    // The window stays open only in rows that made an edit, so the typed value can be expected
    // here.
    if (!closed) {
        QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("unsaved.apn"));
        // Unplugged with the edit not written: the status line says so.
        unplug();
        QTRY_VERIFY(!window.current());
        QVERIFY2(statusLine(window).contains(QStringLiteral("изменения (полей: 1) не записаны в модем")),
                 qPrintable(statusLine(window)));
    }
}

void tst_MainFlow::invalidValueNeverLeaves()
{
    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    plugAndShow(window);
    // Attaching has used the tool already, so the runs are compared with this count and not with
    // zero.
    const int runs = FakeDfu::runs().commands.size();

    // Letters are accepted while typing and marked afterwards, so the wrong text stays in view for
    // the user to correct.
    typeInto(window, QStringLiteral("Порт"), QStringLiteral("70ab"));
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("70ab"));
    // The mark is awaited, as it may follow the typing with a delay.
    QTRY_VERIFY(editorOf(window, QStringLiteral("Порт"))->property("invalid").toBool());
    const QString reason = QStringLiteral("Связь › Сервер › Порт: не целое число");
    QTRY_VERIFY2(statusLine(window).contains(QStringLiteral("Неверных значений: 1 (") + reason + QLatin1Char(')')),
                 qPrintable(statusLine(window)));

    QTest::mouseClick(window.findChild<QToolButton *>("writeDeviceButton"), Qt::LeftButton);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Warning);
    // The newlines on both sides make sure that the reason stands on a line of its own in the box.
    QVERIFY2(answerer.boxes.at(0).text.contains(QLatin1Char('\n') + reason + QLatin1Char('\n')),
             qPrintable(answerer.boxes.at(0).text));
    // Nothing ran: not even the read before a write.
    QCOMPARE(FakeDfu::runs().commands.size(), runs);
    QCOMPARE(FakeDfu::eeprom(), modemImage());

    // Put right, it is written.
    typeInto(window, QStringLiteral("Порт"), QStringLiteral("7001"));
    QTRY_VERIFY(!statusLine(window).contains(QStringLiteral("Неверных значений")));
    QTest::mouseClick(window.findChild<QToolButton *>("writeDeviceButton"), Qt::LeftButton);
    // Expected is the first image with the port alone changed; the refused 70ab has left no trace.
    QByteArray written = modemImage();
    putField(written, PortAt, PortLen, "7001");
    QCOMPARE(FakeDfu::eeprom(), written);
    // Still the box of the refusal: with notifications off, the successful write adds none.
    QCOMPARE(answerer.boxes.size(), 1);
}

void tst_MainFlow::invalidTemplateNotSaved()
{
    // These settings open the window in template mode on model GSM1, so the page is there without
    // a modem, a device link or the flashing tool.
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"), {{"main/template", true}, {"template/devID", "GSM1"}});
    SetupDevice window;
    window.show();
    QVERIFY(window.current());
    ModalAnswerer answerer;
    QTRY_VERIFY(editorOf(window, QStringLiteral("Порт")));
    // 0 is a whole number but lies below the least port, 1, so this meets the range rule and not
    // the number rule.
    typeInto(window, QStringLiteral("Порт"), QStringLiteral("0"));

    QTest::mouseClick(window.findChild<QToolButton *>("writeToButton"), Qt::LeftButton);

    // One warning naming the field, and no file dialog at all.
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Warning);
    QVERIFY2(answerer.boxes.at(0).text.contains(QStringLiteral("Связь › Сервер › Порт: меньше 1")),
             qPrintable(answerer.boxes.at(0).text));
    QCOMPARE(answerer.others, 0);
    // The check is on the folder as well, since a file could be written without any dialog.
    QVERIFY(QDir().entryList({QStringLiteral("*.sdp")}).isEmpty());
}

void tst_MainFlow::invalidFileShownMarked()
{
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"), {{"main/template", true}, {"template/devID", "GSM1"}});
    SetupDevice window;
    window.show();
    QVERIFY(window.current());
    QTRY_VERIFY(editorOf(window, QStringLiteral("Порт")));
    // A file written elsewhere with a port the rules refuse.
    Parametr *port = findParametr(window.current(), QStringLiteral("Порт"));
    // Set on the model directly, past the editor. saveParametrFileAs() writes the value although
    // the rules refuse it, which the save button would not do.
    port->setValue(QStringLiteral("99999"));
    window.saveParametrFileAs(QStringLiteral("bad.sdp"));
    // Put back to a valid port, so that 99999 can appear below only by coming from the file.
    port->setValue(QStringLiteral("5000"));
    ModalAnswerer answerer;

    window.loadParametrFile(QStringLiteral("bad.sdp"));

    // Shown as it is, marked, not put right behind the user's back.
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("99999"));
    QTRY_VERIFY(editorOf(window, QStringLiteral("Порт"))->property("invalid").toBool());
    QTRY_VERIFY2(statusLine(window).contains(QStringLiteral("Неверных значений: 1 (Связь › Сервер › Порт: больше 65535)")),
                 qPrintable(statusLine(window)));
    // Loading a wrong value is no error in itself: the mark and the status line are enough.
    QVERIFY(answerer.boxes.isEmpty());
}

void tst_MainFlow::editsSurviveUnplug_data()
{
    // The version of the modem plugged next, and how the question about the edits is answered (none expected: 0).
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("reply");

    QTest::newRow("same modem back: the edit laid over its fresh read") << "2.01" << 0;
    QTest::newRow("another modem: the edits saved to a file first") << "3.00" << int(QMessageBox::Save);
    QTest::newRow("another modem: the edits dropped") << "3.00" << int(QMessageBox::Discard);
}

void tst_MainFlow::editsSurviveUnplug()
{
    QFETCH(QString, version);
    QFETCH(int, reply);

    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    const QString saved = QDir::current().absoluteFilePath(QStringLiteral("held.sdp"));
    // Choosing to save opens a file dialog, which is modal and would block the slot for good if
    // nobody filled it in.
    ModalAnswerer answerer([&saved](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal))
            chooseFile(dialog, saved);
    });
    // The row with 0 expects no question. Should one come all the same, Ok answers it and the
    // check for no boxes fails.
    answerer.reply = reply ? QMessageBox::StandardButton(reply) : QMessageBox::Ok;
    plugAndShow(window);
    typeInto(window, QStringLiteral("APN"), QStringLiteral("held.apn"));

    unplug();

    // Kept read-only under a plain banner; nothing on it can be written or typed.
    QTRY_VERIFY(window.isPageHeld());
    QVERIFY(!window.current());
    auto *banner = window.findChild<QLabel *>("heldBanner");
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->text(), QStringLiteral("Модем отключён — изменения не записаны"));
    QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("held.apn"));
    QVERIFY(editorOf(window, QStringLiteral("APN"))->isReadOnly());
    QVERIFY(!window.findChild<QToolButton *>("writeDeviceButton")->isVisible());
    // Saving to a file stays on offer, as it needs no modem.
    QVERIFY(window.findChild<QToolButton *>("writeToButton")->isVisible());
    QVERIFY2(statusLine(window).contains(QStringLiteral("изменения (полей: 1) не записаны в модем")), qPrintable(statusLine(window)));

    // Meanwhile the port was changed in the modem.
    QByteArray next = modemImage(QStringLiteral("GSM1"), version);
    // The held page still shows port 7000, so 8080 can only come from a new read. It also shows
    // whether the edit alone is laid over that read, or the whole old page.
    putField(next, PortAt, PortLen, "8080");
    QVERIFY(FakeDfu::setEeprom(next));
    plug();

    QTRY_VERIFY(window.current());
    QTRY_COMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("8080"));
    QCOMPARE(shownValue(window, QStringLiteral("Версия")), version);
    QVERIFY(!window.isPageHeld());
    QVERIFY(!banner->isVisible());
    QVERIFY(!editorOf(window, QStringLiteral("APN"))->isReadOnly());
    if (reply == 0) {
        QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("held.apn"));
        QTRY_VERIFY(editorOf(window, QStringLiteral("APN"))->property("changed").toBool());
        // The port differs from the held page but equals the modem's value, so it does not count
        // as an edit.
        QVERIFY(!editorOf(window, QStringLiteral("Порт"))->property("changed").toBool());
        QTRY_VERIFY2(statusLine(window).contains(QStringLiteral("изменения (полей: 1) возвращены на страницу")),
                     qPrintable(statusLine(window)));
        QVERIFY2(statusLine(window).contains(QStringLiteral("Изменено полей: 1 (не записано в модем)")), qPrintable(statusLine(window)));
        QVERIFY(answerer.boxes.isEmpty());
    } else {
        // Asked before the other modem's page was shown.
        QCOMPARE(answerer.boxes.size(), 1);
        QCOMPARE(answerer.boxes.at(0).icon, QMessageBox::Question);
        QVERIFY2(answerer.boxes.at(0).text.startsWith(QStringLiteral("Подключён другой модем. Изменения отключённого модема")),
                 qPrintable(answerer.boxes.at(0).text));
        // The edits were saved or dropped, so the page shows the second modem's own APN with
        // nothing laid over it.
        QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("m2m.beeline"));
        QTRY_VERIFY2(statusLine(window).contains(QStringLiteral("Изменений нет")), qPrintable(statusLine(window)));
        // One comparison covers both answers: the file must exist after saving and must not after
        // discarding.
        QCOMPARE(QFile::exists(saved), reply == QMessageBox::Save);
    }
    // Nothing reached the modem.
    QCOMPARE(FakeDfu::eeprom(), next);
    // The saved edits open on the new modem's page.
    if (reply == QMessageBox::Save) {
        window.loadParametrFile(saved);
        QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("held.apn"));
    }
}

void tst_MainFlow::pressDuringSwapRefused_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("write") << "writeDeviceButton" << "Запись отменена в ";
    QTest::newRow("read") << "readDeviceButton" << "Чтение отменено в ";
}

void tst_MainFlow::pressDuringSwapRefused()
{
    QFETCH(QString, button);
    QFETCH(QString, refusal);

    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    LogCapture log;
    plugAndShow(window);
    auto *pressed = window.findChild<QToolButton *>(button);
    // The press is made on the first modem's page while the program is busy reading the next modem,
    // so it waits in the queue until the new page is up.
    bool queued = false;
    // Connected after the first modem's page is up, so only the second modem's reading triggers
    // it. Posted events wait for the event loop, whereas QTest::mouseClick() would deliver the
    // press at once, while the link is still at work.
    connect(&workspace.wired.link, &ThreadUSB::operationStage, pressed, [&queued, pressed] {
        // The link may report several stages; only the first one queues a press.
        if (std::exchange(queued, true))
            return;
        const QPoint centre = pressed->rect().center();
        QCoreApplication::postEvent(pressed, new QMouseEvent(QEvent::MouseButtonPress, centre, pressed->mapToGlobal(centre),
                                                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        // A click needs the release too. Its list of held buttons is empty, because that list
        // describes the state after the event.
        QCoreApplication::postEvent(pressed, new QMouseEvent(QEvent::MouseButtonRelease, centre, pressed->mapToGlobal(centre),
                                                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    const QByteArray other = modemImage(QStringLiteral("GSM1"), QStringLiteral("3.00"));

    unplug();
    // The image is swapped while nothing is plugged, so the next plug reads version 3.00 from the
    // start.
    QVERIFY(FakeDfu::setEeprom(other));
    plug();

    QTRY_COMPARE(shownValue(window, QStringLiteral("Версия")), QStringLiteral("3.00"));
    // Tells a press that was never made from one that was made and not refused.
    QVERIFY(queued);
    QTRY_VERIFY2(statusLine(window).contains(refusal), qPrintable(statusLine(window)));
    QVERIFY(!statusLine(window).contains(QStringLiteral("Записано")));
    QVERIFY(!statusLine(window).contains(QStringLiteral("Прочитано")));
    // One press gives one refusal in the log, even if the status line is drawn again.
    QCOMPARE(log.lines().filter(refusal).size(), 1);
    // Nothing written: the EEPROM as it was, no backup, no journal entry, no flash run at all.
    QCOMPARE(FakeDfu::eeprom(), other);
    QVERIFY(!QDir(QStringLiteral("backup")).exists());
    QVERIFY(!QFile::exists(QStringLiteral("journal.sqlite")));
    // The leading space finds flash as a separate argument and not inside some longer word.
    QVERIFY(FakeDfu::runs().commands.filter(QStringLiteral(" flash")).isEmpty());
    QVERIFY(answerer.boxes.isEmpty());

    // A press on the page shown acts as ever.
    QTest::mouseClick(pressed, Qt::LeftButton);
    // The same button works once its page is the one in view, so the refusal covers the stale
    // press and does not last.
    QTRY_VERIFY2(statusLine(window).contains(button == QLatin1String("writeDeviceButton") ? QStringLiteral("Записано в ")
                                                                                          : QStringLiteral("Прочитано в ")),
                 qPrintable(statusLine(window)));
}

void tst_MainFlow::unreadablePlugWarnsOnce()
{
    // The flashing tool is missing when the modem is plugged.
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"));
    QVERIFY(FakeDfu::setEeprom(modemImage()));
    // Passes when the tool was removed and also when it was not there to begin with; either way it
    // is missing at the plug.
    QVERIFY(FakeDfu::uninstall() || !QFile::exists(QStringLiteral("sdflow.dll")));
    LogCapture log;
    WiredWindow wired;
    SetupDevice &window = wired.window;
    ModalAnswerer answerer;
    auto *label = window.findChild<QLabel *>("label");

    plug();

    // Nothing was clicked: the failed read after the plug raises the box by itself.
    QTRY_COMPARE(answerer.boxes.size(), 1);
    const ShownBox box = answerer.boxes.at(0);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("Модем подключён, но прочитать его параметры не удалось.")), qPrintable(box.text));
    const QString cause = QStringLiteral("не удалось запустить программу прошивки ./sdflow.dll");
    QVERIFY2(box.text.contains(QStringLiteral("Причина: ") + cause), qPrintable(box.text));
    QVERIFY2(box.text.contains(QStringLiteral("переустановите пакет setupdevice")), qPrintable(box.text));
    QVERIFY2(statusLine(window).startsWith(QStringLiteral("Модем подключён, но не прочитан: ") + cause), qPrintable(statusLine(window)));
    // The page's label says the same in Russian, not in the tool's own words.
    QTRY_VERIFY2(label->text().startsWith(QStringLiteral("Модем подключён, но не прочитан<br>")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(cause), qPrintable(label->text()));
    // The failure is logged once for the plug, just as it is shown once.
    QCOMPARE(log.lines().filter(QStringLiteral("Модем подключён, но прочитать его параметры не удалось.")).size(), 1);

    // Put right, the modem is read again by itself, with no second box.
    QVERIFY(FakeDfu::install());
    // No new plug event comes, so the slot waits for the program's own next attempt, which may
    // take longer than the usual five seconds of a QTRY check.
    QTRY_VERIFY_WITH_TIMEOUT(window.current(), 30000);
    QTRY_COMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("m2m.beeline"));
    QVERIFY2(!statusLine(window).contains(QStringLiteral("не прочитан")), qPrintable(statusLine(window)));
    QCOMPARE(answerer.boxes.size(), 1);

    // Each plug that cannot be read is told once.
    unplug();
    // The old page must be gone before the tool is removed and the modem comes back, so that the
    // second failure belongs to a new plug.
    QTRY_VERIFY(!window.current());
    QVERIFY(FakeDfu::uninstall());
    plug();
    // The count rises from 1 to 2: the warning is held back for repeated attempts on one plug, not
    // for the next plug.
    QTRY_COMPARE(answerer.boxes.size(), 2);
}

void tst_MainFlow::busyWhileWriting()
{
    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    ModalAnswerer answerer;
    plugAndShow(window);
    typeInto(window, QStringLiteral("Порт"), QStringLiteral("7100"));
    auto *write = window.findChild<QToolButton *>("writeDeviceButton");
    auto *read = window.findChild<QToolButton *>("readDeviceButton");
    auto *templateSwitch = window.findChild<QRadioButton *>("settupTemplateButton");
    // The busy state is over when the click returns, so it is recorded at each stage and checked
    // afterwards.
    struct Seen
    {
        QString stage;
        QString status;
        bool live;
        int cursor;
    };
    QList<Seen> seen;
    connect(&workspace.wired.link, &ThreadUSB::operationStage, &window, [&](ThreadUSB::Operation, const QString &stage) {
        // live is true if even one of the three controls can still be used; a cursor of -1 means
        // that no override was set.
        seen.append({stage, statusLine(window), write->isEnabled() || read->isEnabled() || templateSwitch->isEnabled(),
                     QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1});
    });

    QTest::mouseClick(write, Qt::LeftButton);

    QStringList stages;
    for (const Seen &stage : qAsConst(seen)) {
        stages.append(stage.stage);
        // The window already names the stage here because its own slot was connected earlier, in
        // WiredWindow, and Qt calls slots in the order they were connected.
        QVERIFY2(stage.status.contains(QStringLiteral("Идёт запись в модем: ") + stage.stage + QStringLiteral("…")), qPrintable(stage.status));
        QVERIFY2(!stage.status.contains(QStringLiteral("Записано")), qPrintable(stage.status));
        QVERIFY(!stage.live);
        QCOMPARE(stage.cursor, int(Qt::WaitCursor));
    }
    // This also fails if no stage was seen, a case in which the loop above would check nothing.
    // The outer parentheses keep the commas of the list from splitting the macro's arguments.
    QCOMPARE(stages, (QStringList{"чтение модема перед записью", "резервная копия", "запись"}));
    // Over: live again, the cursor as it was, the result in the status line.
    QVERIFY(write->isEnabled() && read->isEnabled());
    // No override may be left on the stack, or the whole program would keep the waiting cursor.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY2(statusLine(window).contains(QStringLiteral("Записано в ")), qPrintable(statusLine(window)));
    QVERIFY(!statusLine(window).contains(QStringLiteral("Идёт")));
    QVERIFY(answerer.boxes.isEmpty());
}

void tst_MainFlow::busyWhileAttaching()
{
    ModemWorkspace workspace;
    QVERIFY(workspace.ready);
    SetupDevice &window = workspace.wired.window;
    // The cursor each time the link says its tool starts: the window wired before this sets it first.
    QList<int> cursors;
    connect(&workspace.wired.link, &ThreadUSB::toolRunning, &window, [&cursors](bool running) {
        if (running)
            cursors.append(QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1);
    });

    plugAndShow(window);

    // The model id read and the attaching read come first, with no operation of the window around them.
    QVERIFY(cursors.size() >= 2);
    // A run started without the wait cursor was recorded as -1 and fails here.
    for (const int shape : qAsConst(cursors))
        QCOMPARE(shape, int(Qt::WaitCursor));
    QVERIFY(!QApplication::overrideCursor());
}

// Widgets need a full QApplication, which this macro creates before it runs the slots.
QTEST_MAIN(tst_MainFlow)
#include "tst_mainflow.moc"
