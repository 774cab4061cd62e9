#include <QtTest>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/stylesheet.h"

#include "ui/cmpllineedit.h"
#include "model/parametr.h"
#include "ui/parametrwidget.h"

class tst_ParametrWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void form();
    void texts_data();
    void texts();
    void typingGoesToParametrWithoutEcho();
    void modelChangeShowsInEditor();
    void maxLength_data();
    void maxLength();
    void readOnly();
    void resetDefault_data();
    void resetDefault();
    void startEditing_data();
    void startEditing();
    void rowWithoutParametr();
    void changedMark_data();
    void changedMark();

private:
    static cmplLineEdit *editor(QWidget *row) { return row->findChild<cmplLineEdit *>(QStringLiteral("value")); }
    static QLabel *label(QWidget *row) { return row->findChild<QLabel *>(QStringLiteral("name")); }
    static QToolButton *button(QWidget *row) { return row->findChild<QToolButton *>(QStringLiteral("defaultButton")); }
};

void tst_ParametrWidget::initTestCase()
{
    Q_INIT_RESOURCE(resources);
}

void tst_ParametrWidget::form()
{
    Parametr p(QStringLiteral("<b>APN</b>"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    QCOMPARE(row.objectName(), QStringLiteral("ParametrWidget"));
    QCOMPARE(row.size(), QSize(615, 26));
    QCOMPARE(row.windowTitle(), QStringLiteral("Form"));
    QVERIFY(row.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout")));
    QCOMPARE(row.layout()->contentsMargins(), QMargins(2, 2, 2, 2));
    QCOMPARE(row.layout()->itemAt(0)->widget(), label(&row));
    QCOMPARE(row.layout()->itemAt(1)->widget(), editor(&row));
    QCOMPARE(row.layout()->itemAt(2)->widget(), button(&row));

    QCOMPARE(label(&row)->minimumSize(), QSize(160, 0));
    QCOMPARE(label(&row)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(label(&row)->textFormat(), Qt::RichText);
    QVERIFY(label(&row)->wordWrap());
    QCOMPARE(label(&row)->text(), p.name());
    QCOMPARE(editor(&row)->cursorMoveStyle(), Qt::VisualMoveStyle);
    QVERIFY(!editor(&row)->isClearButtonEnabled());
    QCOMPARE(editor(&row)->text(), QStringLiteral("internet"));
    QCOMPARE(editor(&row)->defaultText(), QStringLiteral("internet"));
    QCOMPARE(button(&row)->text(), QStringLiteral("..."));
    QVERIFY(button(&row)->isHidden());
}

void tst_ParametrWidget::texts_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("duration");

    QTest::newRow("all texts") << "Точка доступа GPRS" << "APN оператора" << 3000;
    QTest::newRow("duration 0") << "d" << "t" << 0;
    QTest::newRow("no texts, no duration") << "" << "" << -1;
}

void tst_ParametrWidget::texts()
{
    QFETCH(QString, description);
    QFETCH(QString, toolTip);
    QFETCH(int, duration);

    Parametr p(QStringLiteral("APN"), 0, 32, QString(), description, toolTip, duration, false);
    ParametrWidget row(nullptr, &p);
    const int toolkitDuration = QLabel().toolTipDuration();
    QCOMPARE(label(&row)->whatsThis(), description);
    QCOMPARE(editor(&row)->whatsThis(), description);
    QCOMPARE(label(&row)->toolTip(), toolTip);
    QVERIFY(editor(&row)->toolTip().isEmpty());
    QCOMPARE(label(&row)->toolTipDuration(), duration >= 0 ? duration : toolkitDuration);
}

void tst_ParametrWidget::typingGoesToParametrWithoutEcho()
{
    Parametr p(QStringLiteral("APN"), 0, 32, QStringLiteral("ab"), QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    QSignalSpy echoes(&p, &Parametr::valueChanged);
    QStringList seen;
    connect(editor(&row), &QLineEdit::textChanged, this, [&] { seen << p.value(); });

    QTest::keyClicks(editor(&row), QStringLiteral("c"));
    QTest::sendKeyEvent(QTest::Click, editor(&row), Qt::Key_unknown, QStringLiteral("Ж"), Qt::NoModifier);
    QTest::keyClick(editor(&row), Qt::Key_Backspace);

    QCOMPARE(seen, QStringList({"abc", "abcЖ", "abc"}));
    QCOMPARE(p.value(), QStringLiteral("abc"));
    QCOMPARE(editor(&row)->text(), QStringLiteral("abc"));
    QCOMPARE(echoes.count(), 0);
}

void tst_ParametrWidget::modelChangeShowsInEditor()
{
    Parametr p(QStringLiteral("APN"), 0, 32, QStringLiteral("ab"), QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    QSignalSpy changes(&p, &Parametr::valueChanged);

    p.setValue(QStringLiteral("read from modem"));

    QCOMPARE(editor(&row)->text(), QStringLiteral("read from modem"));
    QCOMPARE(p.value(), QStringLiteral("read from modem"));
    QCOMPARE(changes.count(), 1);
}

void tst_ParametrWidget::maxLength_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("kept");

    QTest::newRow("len 1, typing") << 1 << "" << "abc" << "" << "";
    QTest::newRow("len 1, value held") << 1 << "x" << "" << "" << "x";
    QTest::newRow("long value shown cut") << 4 << "abcdef" << "" << "abc" << "abcdef";
    QTest::newRow("typing past the limit") << 4 << "a" << "bcde" << "abc" << "abc";
    QTest::newRow("typing after a cut value") << 4 << "abcdef" << "z" << "abc" << "abcdef";
}

void tst_ParametrWidget::maxLength()
{
    QFETCH(int, len);
    QFETCH(QString, value);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, kept);

    Parametr p(QStringLiteral("P"), 0, len, value, QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    QCOMPARE(editor(&row)->maxLength(), len - 1);
    editor(&row)->end(false);
    QTest::keyClicks(editor(&row), typed);
    QCOMPARE(editor(&row)->text(), shown);
    QCOMPARE(p.value(), kept);
}

void tst_ParametrWidget::readOnly()
{
    Parametr p(QStringLiteral("IMEI"), 0, 16, QStringLiteral("123"), QString(), QString(), -1, true);
    p.setValue(QStringLiteral("456"));
    ParametrWidget row(nullptr, &p);
    QVERIFY(editor(&row)->isReadOnly());

    QTest::keyClicks(editor(&row), QStringLiteral("9"));
    editor(&row)->clear();
    editor(&row)->set_default();

    QCOMPARE(editor(&row)->text(), QStringLiteral("456"));
    QCOMPARE(p.value(), QStringLiteral("456"));
}

void tst_ParametrWidget::resetDefault_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("emitted");

    QTest::newRow("modified") << "other" << 1;
    QTest::newRow("differs only in case") << "DEF" << 1;
    QTest::newRow("already default") << "def" << 0;
}

void tst_ParametrWidget::resetDefault()
{
    QFETCH(QString, value);
    QFETCH(int, emitted);

    Parametr p(QStringLiteral("P"), 0, 16, QStringLiteral("def"), QString(), QString(), -1, false);
    p.setValue(value);
    QWidget other;
    ParametrWidget row(&other, &p);
    QSignalSpy changes(&p, &Parametr::valueChanged);

    button(&row)->click();

    QCOMPARE(p.value(), QStringLiteral("def"));
    QCOMPARE(editor(&row)->text(), QStringLiteral("def"));
    QCOMPARE(changes.count(), emitted);
    QCOMPARE(other.focusWidget(), editor(&row));
}

void tst_ParametrWidget::startEditing_data()
{
    QTest::addColumn<bool>("buttonShown");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("shownAfter");
    QTest::addColumn<bool>("editingAfter");

    QTest::newRow("hidden, default value") << false << "def" << false << false;
    QTest::newRow("hidden, modified") << false << "new" << true << true;
    QTest::newRow("shown, back to default") << true << "def" << false << false;
    QTest::newRow("shown, still modified") << true << "new" << true << false;
}

void tst_ParametrWidget::startEditing()
{
    QFETCH(bool, buttonShown);
    QFETCH(QString, value);
    QFETCH(bool, shownAfter);
    QFETCH(bool, editingAfter);

    Parametr p(QStringLiteral("P"), 0, 16, QStringLiteral("def"), QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    button(&row)->setVisible(buttonShown);
    p.setValue(value);

    row.startEditing(value);

    QCOMPARE(!button(&row)->isHidden(), shownAfter);
    QCOMPARE(p.isEditing(), editingAfter);
    if (editingAfter) {
        row.endEditing();
        QVERIFY(!p.isEditing());
    }
}

void tst_ParametrWidget::rowWithoutParametr()
{
    ParametrWidget row(nullptr, nullptr);
    row.startEditing(QStringLiteral("x"));
    row.endEditing();
    row.resetDefault();
    QCOMPARE(label(&row)->text(), QStringLiteral("Наименование параметра"));
    QCOMPARE(label(&row)->minimumSize(), QSize(150, 0));
    QVERIFY(editor(&row)->text().isEmpty());
    QVERIFY(!button(&row)->isHidden());
}

void tst_ParametrWidget::changedMark_data()
{
    QTest::addColumn<QString>("before");  // value set before the row is built
    QTest::addColumn<QString>("typed");   // "\b" erases
    QTest::addColumn<bool>("store");
    QTest::addColumn<bool>("changed");

    QTest::newRow("as read") << "internet" << "" << false << false;
    QTest::newRow("typed") << "internet" << "x" << false << true;
    QTest::newRow("typed and erased") << "internet" << "x\b" << false << false;
    QTest::newRow("typed, then stored") << "internet" << "x" << true << false;
    QTest::newRow("changed before the row was built") << "other" << "" << false << true;
    QTest::newRow("changed before, typed back") << "interne" << "t" << false << false;
    QTest::newRow("changed before, stored") << "other" << "" << true << false;
}

void tst_ParametrWidget::changedMark()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(bool, store);
    QFETCH(bool, changed);

    qApp->setStyleSheet(applicationStyleSheet());
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    Parametr p(QStringLiteral("APN"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false);
    p.setValue(before);
    Parametr same(QStringLiteral("APN"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false);
    QWidget page;
    auto *row = new ParametrWidget(&page, &p);
    auto *unchanged = new ParametrWidget(&page, &same);
    auto *layout = new QVBoxLayout(&page);
    layout->addWidget(row);
    layout->addWidget(unchanged);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const char *property = ParametrWidget::ChangedProperty;
    QCOMPARE(editor(row)->property(property).toBool(), p.isChanged());

    editor(row)->end(false);
    QTest::keyClicks(editor(row), typed);
    if (store)
        p.markStored();

    QCOMPARE(p.isChanged(), changed);
    QCOMPARE(editor(row)->property(property).toBool(), changed);
    QCOMPARE(label(row)->property(property).toBool(), changed);
    // The style sheet follows once the event loop runs: the name is bold and italic, not only another colour.
    QCoreApplication::processEvents();
    QCOMPARE(label(row)->font().italic(), changed);
    QCOMPARE(label(row)->font().bold(), changed);
    QVERIFY(!label(unchanged)->font().italic());
    QCOMPARE(editor(row)->palette().color(QPalette::Base) != editor(unchanged)->palette().color(QPalette::Base),
             changed);
    QCOMPARE(editor(row)->toolTip().contains(QStringLiteral("«internet»")), changed);
}

QTEST_MAIN(tst_ParametrWidget)
#include "tst_parametrwidget.moc"
