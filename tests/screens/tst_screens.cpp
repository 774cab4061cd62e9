// The whole window on the screen, whatever its size or scale: the bottom row can always be reached.
#include <QtTest>

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include "files/appbasename.h"
#include "model/device.h"
#include "ui/setupdevice.h"
#include "tests/support/windowtestdir.h"

namespace {
// The demo's description file: KVT2 has five tabs.
const QString DemoFixture = QStringLiteral("../../demo/config/setupdevice.xml");
} // namespace

// Builds a real main window for each data row and measures it against the screen it was placed on.
class tst_Screens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
};

void tst_Screens::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    // Set before a window is built, because the name of the settings file is formed from it.
    appBaseName = QStringLiteral("setupdevice");
    // A failure here stops the whole run, so no size is judged on a platform without a real X
    // screen.
    QVERIFY2(qgetenv("QT_QPA_PLATFORM") == "xcb", "run on an X display (CTest runs it under xvfb-run)");
}

void tst_Screens::windowFitsTheScreen_data()
{
    QTest::addColumn<QVariantMap>("settings");

    QTest::newRow("template of KVT2, form size") << QVariantMap{{"main/template", true}, {"template/devID", "KVT2"}};
    // This frame reaches to 2000 by 1500, so on a smaller screen it has to be moved and shrunk.
    QTest::newRow("a geometry kept on a larger screen")
            << QVariantMap{{"main/template", true}, {"template/devID", "KVT2"}, {"main/save_state", true},
                           {"main/geometry", QRect(300, 200, 1700, 1300)}};
    QTest::newRow("no model") << QVariantMap{{"main/template", false}};
}

void tst_Screens::windowFitsTheScreen()
{
    QFETCH(QVariantMap, settings);

    // Made before the window, which reads its configuration from there, and destroyed after it.
    WindowTestDir dir(DemoFixture, settings);
    SetupDevice window;
    QVERIFY(window.isConfigRead());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();

    // The frame, unlike geometry(), includes the title bar and borders. It may still settle after
    // exposure, hence the waiting.
    QTRY_VERIFY2(screen.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                                    .arg(window.frameGeometry().x()).arg(window.frameGeometry().y())
                                    .arg(window.frameGeometry().width()).arg(window.frameGeometry().height())
                                    .arg(screen.width()).arg(screen.height())));
    // Every control of the bottom row and the status line is shown whole, on the screen.
    for (const char *name : {"confirmOP", "saveState", "setupDeviceButton", "settupTemplateButton", "helpButton",
                             "statusLine", "readFromButton"}) {
        auto *widget = window.findChild<QWidget *>(QLatin1String(name));
        QVERIFY2(widget, name);
        // Some controls are hidden in certain modes and have no place to check.
        if (!widget->isVisible())
            continue;
        const QRect onScreen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        // Two tests: the screen catches a control that is off the display, the window's rectangle
        // one that is clipped by the window.
        QVERIFY2(screen.contains(onScreen) && window.rect().contains(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())),
                 name);
        // A squeezed control can lie inside the window and still cut its text.
        QVERIFY2(widget->height() >= widget->minimumSizeHint().height(), name);
    }
    // Tabs that do not fit scroll in their bar.
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    // Without a chosen model there are no tabs to check.
    if (window.current()) {
        QCOMPARE(tabs->count(), window.current()->id() == QLatin1String("KVT2") ? 5 : tabs->count());
        QVERIFY(tabs->usesScrollButtons());
        QVERIFY(screen.contains(QRect(tabs->mapToGlobal(QPoint(0, 0)), tabs->size())));
    }
}

QTEST_MAIN(tst_Screens)
#include "tst_screens.moc"
