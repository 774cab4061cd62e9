/*
 * Builds a real SetupDevice window over a fixture description and checks what the user gets for a
 * model: tab order and captions, page contents, help text and the address behind the help button.
 * A test creates its WindowTestDir, then the window, then calls buildPage, and looks widgets up by
 * object name, so a renamed widget breaks the lookup. Tests of a model's pages read the tabs only
 * after buildPage has returned true. Tabs are told apart by tool tip, which holds the full
 * numbered title, while the tab text holds the caption alone. The helpUrl rows need no window and
 * call makeHelpUrl directly.
 */
#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextBrowser>

#include "files/appbasename.h"
#include "model/device.h"
#include "ui/makehelpurl.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "tests/support/urlcatcher.h"
#include "tests/support/windowtestdir.h"

namespace {
const QString Fixture = QStringLiteral("devicepage/pages.xml");

// Builds the model's page as the device link's announcement does and waits for the old pages to go.
bool buildPage(SetupDevice &window, const QString &id)
{
    window.createDeviceGUI(id);
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    // With no current model the expected count is -1, which no tab widget can reach, so the wait
    // times out and the caller's QVERIFY fails. While old pages are still there the count is too
    // high: rebuilding T12 may pass through 24 before it settles at 12.
    const int expected = window.current() ? window.current()->tabs().size() : -1;
    return QTest::qWaitFor([&] { return tabs->count() == expected; });
}

// Searches the tool tips because the tab text lacks the number. Returns -1 when no tab has the
// title, so a caller that goes on to use the page must check the index first.
int tabIndex(QTabWidget *tabs, const QString &title)
{
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabToolTip(i) == title)
            return i;
    }
    return -1;
}
}

class tst_DevicePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tabCaptions_data();
    void tabCaptions();
    void pageContent_data();
    void pageContent();
    void helpFollowsTab();
    void unknownModel();
    void updateWithoutModelDoesNothing();
    void helpButton();
    void helpUrl_data();
    void helpUrl();
};

void tst_DevicePage::initTestCase()
{
    // Resources linked in from a static library are not registered by themselves; this call does
    // it before the first window is built.
    Q_INIT_RESOURCE(resources);
    appBaseName = QStringLiteral("sdpages");
}

void tst_DevicePage::tabCaptions_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("titles");

    // The order is that of text, not of numbers: "1." comes before "10." because a dot sorts
    // before a digit, and "10." comes before "2." because 1 sorts before 2. A caption loses only
    // the leading number, so "10. Десятая. С точкой" keeps its second dot.
    QTest::newRow("twelve tabs in text order")
        << "T12"
        << QStringList{ "Связь", "Десятая. С точкой", "Вкладка 11", "Вкладка 12", "Пустая", "Вкладка 3",
                        "Вкладка 4", "Вкладка 5", "Вкладка 6", "Вкладка 7", "Вкладка 8", "Вкладка 9" }
        << QStringList{ "1. Связь", "10. Десятая. С точкой", "11. Вкладка 11", "12. Вкладка 12", "2. Пустая",
                        "3. Вкладка 3", "4. Вкладка 4", "5. Вкладка 5", "6. Вкладка 6", "7. Вкладка 7",
                        "8. Вкладка 8", "9. Вкладка 9" };
    QTest::newRow("default tab") << "D1" << QStringList{ "Основные параметры" }
                                 << QStringList{ "1. Основные параметры" };
}

void tst_DevicePage::tabCaptions()
{
    QFETCH(QString, id);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, titles);

    // Declared before the window, so it is destroyed after it and the fixture's directory outlives
    // the window.
    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.show();
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    // The second build replaces the first one's pages.
    for (int build = 0; build < 2; ++build) {
        QVERIFY(buildPage(window, id));
        QStringList shownCaptions, shownTitles;
        for (int i = 0; i < tabs->count(); ++i) {
            shownCaptions.append(tabs->tabText(i));
            shownTitles.append(tabs->tabToolTip(i));
        }
        QCOMPARE(shownCaptions, captions);
        QCOMPARE(shownTitles, titles);
    }
    // A child counts as visible only while its window is shown, which is why the test calls show()
    // first. The group box and the label change places: unknownModel expects the reverse of this.
    QVERIFY(window.findChild<QGroupBox *>("configDevice")->isVisible());
    QVERIFY(!window.findChild<QLabel *>("label")->isVisible());
}

void tst_DevicePage::pageContent_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");

    // A heading shows as its label text, a row as its parameter's name.
    QTest::newRow("two named groups") << "T12" << "1. Связь"
                                      << QStringList{ "<b>Сервер", "Адрес", "Порт", "<b>Резерв", "Резервный адрес" };
    QTest::newRow("tab without groups") << "T12" << "2. Пустая" << QStringList();
    QTest::newRow("group without name") << "T12" << "10. Десятая. С точкой" << QStringList{ "Без группы" };
    QTest::newRow("default group") << "D1" << "1. Основные параметры" << QStringList{ "Первый", "Второй" };
}

void tst_DevicePage::pageContent()
{
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(QStringList, items);

    WindowTestDir dir(Fixture);
    SetupDevice window;
    QVERIFY(buildPage(window, id));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    const int index = tabIndex(tabs, title);
    QVERIFY(index >= 0);
    auto *scroll = tabs->widget(index)->findChild<QScrollArea *>();
    QVERIFY(scroll && scroll->widgetResizable());
    QLayout *layout = scroll->widget()->layout();
    QVERIFY(layout);

    QStringList shown;
    // The last item is left out here and checked after the loop, where it has to be a spacer. A
    // tab without groups holds the spacer alone: the count is 1, the loop does not run and the
    // list stays empty.
    for (int i = 0; i < layout->count() - 1; ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // For a nested layout widget() is null and qobject_cast passes the null on, so a heading
        // falls through to the next branch.
        if (auto *row = qobject_cast<ParametrWidget *>(item->widget())) {
            shown.append(row->findChild<QLabel *>("name")->text());
        } else if (QLayout *heading = item->layout()) {
            QCOMPARE(heading->count(), 2);
            auto *line = qobject_cast<QFrame *>(heading->itemAt(1)->widget());
            QVERIFY(line && line->frameShape() == QFrame::HLine);
            shown.append(qobject_cast<QLabel *>(heading->itemAt(0)->widget())->text());
        } else {
            QFAIL("unexpected item on the page");
        }
    }
    QCOMPARE(shown, items);
    QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
}

void tst_DevicePage::helpFollowsTab()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.show();
    QVERIFY(buildPage(window, QStringLiteral("T12")));
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    auto *help = window.findChild<QTextBrowser *>("helpBrowser");

    // A null help means the browser must be hidden. The steps alternate between tabs without and
    // with help, so both hiding and showing again are tried, and the text must change with the
    // tab.
    const struct { const char *title; const char *help; } steps[] = {
        { "2. Пустая", nullptr },
        { "1. Связь", "Справка по связи" },
        { "12. Вкладка 12", nullptr },
        { "10. Десятая. С точкой", "Справка десятой" },
    };
    for (const auto &step : steps) {
        tabs->setCurrentIndex(tabIndex(tabs, QString::fromUtf8(step.title)));
        QCOMPARE(help->isVisible(), step.help != nullptr);
        if (step.help)
            QCOMPARE(help->toPlainText(), QString::fromUtf8(step.help));
    }
}

void tst_DevicePage::unknownModel()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    window.show();
    QVERIFY(buildPage(window, QStringLiteral("T12")));
    Device *shown = window.current();

    QSignalSpy reads(&window, &SetupDevice::readDevice);
    // The id differs from the one just built in case only, so this also requires ids to be matched
    // with regard to case.
    window.createDeviceGUI(QStringLiteral("t12"));

    auto *label = window.findChild<QLabel *>("label");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Подключенно неизвестное устройство.<br>Возможно вы используете устаревшую "
                                           "версию программного обеспечения.<br>Пожалуйста обновите ПО и повторите "
                                           "попытку.<a href='#'>Connect ...</a>"));
    QVERIFY(!window.findChild<QGroupBox *>("configDevice")->isVisible());
    // A rejected id leaves the earlier model current and its 12 pages in place; only the message
    // covers them. The spy was set up after the first build, so it counts just the reads this id
    // would cause.
    QCOMPARE(window.current(), shown);
    QCOMPARE(reads.count(), 0);
    QCOMPARE(window.findChild<QTabWidget *>("tabWidget")->count(), 12);
}

void tst_DevicePage::updateWithoutModelDoesNothing()
{
    WindowTestDir dir(Fixture);
    SetupDevice window;
    auto *tabs = window.findChild<QTabWidget *>("tabWidget");
    const int placeholders = tabs->count();
    QVERIFY(placeholders > 0);
    window.updateGUI();
    // Pages may be removed through the event loop, so the test lets it run for 20 ms before it
    // concludes that nothing changed.
    QTest::qWait(20);
    QCOMPARE(tabs->count(), placeholders);
}

void tst_DevicePage::helpButton()
{
    WindowTestDir dir(Fixture);
    UrlCatcher catcher({ QStringLiteral("file"), QStringLiteral("http") });
    {
        // The same button is pressed twice: before a model is built it opens the fixture's general
        // help file, afterwards the model's own http address. The inner scope destroys the window
        // before the caught addresses are compared.
        SetupDevice window;
        window.show();
        auto *button = window.findChild<QPushButton *>("helpButton");
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(buildPage(window, QStringLiteral("T12")));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(catcher.urls.at(0).toLocalFile(), QDir::currentPath() + QStringLiteral("/docs/pages.html"));
    QCOMPARE(catcher.urls.at(1).toString(), QStringLiteral("http://example.invalid/t12.html"));
}

void tst_DevicePage::helpUrl_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");

    const QString here = QStringLiteral("file:///") + QDir::currentPath().mid(1) + QLatin1Char('/');
    QTest::newRow("http") << "http://example.invalid/a.html" << "http://example.invalid/a.html";
    // The scheme is recognised in any case, and the address comes back exactly as written,
    // capitals included.
    QTest::newRow("HTTP in capitals") << "HTTP://Example.invalid/A.html" << "HTTP://Example.invalid/A.html";
    QTest::newRow("https") << "https://example.invalid/a.html" << here + "https://example.invalid/a.html";
    QTest::newRow("relative file") << "docs/a.html" << here + "docs/a.html";
}

void tst_DevicePage::helpUrl()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QCOMPARE(makeHelpUrl(location), expected);
}

QTEST_MAIN(tst_DevicePage)
#include "tst_devicepage.moc"
