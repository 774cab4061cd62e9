#include <memory>
#include <utility>

#include <QtTest>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "app/appbasename.h"
#include "app/settings.h"
#include "model/device.h"
#include "app/devicelinkwiring.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "link/threadusb.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/modalanswerer.h"
#include "tests/support/windowtestdir.h"
#include "tools/virtualmodem/usbtestbed.h"

namespace {
// A modem in its DFU bootloader: the ids of atxmega32a4u.
const quint16 ModemVendor = 0x03eb, ModemProduct = 0x2fe4;

// Field places in the image: id area of 16 bytes, then APN (32), port (6), version (8, read-only).
const int ApnAt = 16, ApnLen = 32, PortAt = 48, PortLen = 6;

ParametrWidget *rowNamed(SetupDevice &window, const QString &name)
{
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
        wireDeviceLink(&link, &window);
        window.show();
    }
    SetupDevice window;
    ThreadUSB link;
};

QString shownValue(SetupDevice &window, const QString &name)
{
    ParametrWidget *row = rowNamed(window, name);
    return row ? row->findChild<QLineEdit *>("value")->text() : QString();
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

private:
    void plug();
    void unplug();

    std::unique_ptr<UsbTestbed> bus;
    int modem = -1;
};

void tst_MainFlow::initTestCase()
{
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

void tst_MainFlow::cleanup()
{
    // Each test plugs the modem itself.
    unplug();
}

void tst_MainFlow::plug()
{
    modem = bus->plug(ModemVendor, ModemProduct);
    QVERIFY2(modem > 0, qPrintable(bus->error()));
}

void tst_MainFlow::unplug()
{
    if (modem > 0)
        bus->unplug(std::exchange(modem, -1));
}

void tst_MainFlow::plugEditWriteReadUnplug()
{
    WindowTestDir dir(QStringLiteral("mainflow/mainflow.xml"));
    QVERIFY(FakeDfu::install());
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
    putField(image, ApnAt, ApnLen, "internet.mts");
    QCOMPARE(FakeDfu::eeprom(), image);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.at(0).title, QStringLiteral("Модемы: Информация"));

    // Change the EEPROM behind the program's back and read: the rows follow.
    putField(image, PortAt, PortLen, "8080");
    QVERIFY(FakeDfu::setEeprom(image));
    QTest::mouseClick(window.findChild<QToolButton *>("readDeviceButton"), Qt::LeftButton);
    QCOMPARE(shownValue(window, QStringLiteral("Порт")), QStringLiteral("8080"));
    QCOMPARE(shownValue(window, QStringLiteral("APN")), QStringLiteral("internet.mts"));
    QCOMPARE(answerer.boxes.size(), 2);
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
    putField(image, 0, 16, QStringLiteral("ZZZ9"));
    QVERIFY(FakeDfu::setEeprom(image));

    WiredWindow wired;
    SetupDevice &window = wired.window;
    QVERIFY(window.isConfigRead());
    auto *label = window.findChild<QLabel *>("label");
    const QString usual = label->text();

    plug();
    QTRY_VERIFY(label->text().contains(QStringLiteral("ZZZ9")));
    QVERIFY(label->text().startsWith(usual));
    QVERIFY(label->isVisible());
    QVERIFY(!window.current());

    unplug();
    QTRY_COMPARE(label->text(), usual);
}

QTEST_MAIN(tst_MainFlow)
#include "tst_mainflow.moc"
