/*
 * Drives one editor row together with the Parametr it edits. A test builds a Parametr, usually on
 * the stack, hands its pointer to a ParametrWidget, then acts on the row's child widgets or on the
 * model and compares the two. Text flows both ways: key events change the model through the
 * editor, and setValue() changes the editor through the model's signal. The row keeps a bare
 * pointer, so the Parametr is declared first and outlives it. Slots ending in _data supply the
 * rows for the slot of the same name.
 */
#include <QtTest>
#include <QClipboard>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/stylesheet.h"

#include "ui/cmpllineedit.h"
#include "model/parametr.h"
#include "ui/parametrwidget.h"

namespace {
// A tool tip as the user reads it, without the rich text that keeps its lines apart.
QString plainToolTip(const QWidget *widget)
{
    // Going through a text document turns line breaks of the markup into "\n" and drops the tags,
    // so a check can ask for text at the start of a new line without knowing the markup.
    return QTextDocumentFragment::fromHtml(widget->toolTip()).toPlainText();
}
} // namespace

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
    void lengthBeyondTheField_data();
    void lengthBeyondTheField();
    void checkedInput_data();
    void checkedInput();
    void readOnly();
    void resetDefault_data();
    void resetDefault();
    void startEditing_data();
    void startEditing();
    void rowWithoutParametr();
    void changedMark_data();
    void changedMark();

private:
    // The children are found by object name, so "value", "name" and "defaultButton" have to stay
    // on these widgets for the tests to reach them.
    static cmplLineEdit *editor(QWidget *row) { return row->findChild<cmplLineEdit *>(QStringLiteral("value")); }
    static QLabel *label(QWidget *row) { return row->findChild<QLabel *>(QStringLiteral("name")); }
    static QToolButton *button(QWidget *row) { return row->findChild<QToolButton *>(QStringLiteral("defaultButton")); }
};

void tst_ParametrWidget::initTestCase()
{
    // Registers the compiled-in resources by hand, which Qt requires when they are linked from a
    // static library. It comes before the first widget is built.
    Q_INIT_RESOURCE(resources);
}

void tst_ParametrWidget::form()
{
    // The name carries markup on purpose: the label is rich text and must receive the name with
    // its tags, not escaped or stripped.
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

    // The width of 160 belongs to a row that has a Parametr; rowWithoutParametr() finds 150 on an
    // empty one.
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
    // The row is never shown here, so isVisible() would be false for any child. isHidden() tells
    // whether the button itself was hidden explicitly.
    QVERIFY(button(&row)->isHidden());
}

void tst_ParametrWidget::texts_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("duration");

    QTest::newRow("all texts") << "Точка доступа GPRS" << "APN оператора" << 3000;
    QTest::newRow("duration 0") << "d" << "t" << 0;
    // A negative duration means "not set": the label then keeps the toolkit's own value, while 0
    // in the row above is a real value and is passed on.
    QTest::newRow("no texts, no duration") << "" << "" << -1;
}

void tst_ParametrWidget::texts()
{
    QFETCH(QString, description);
    QFETCH(QString, toolTip);
    QFETCH(int, duration);

    Parametr p(QStringLiteral("APN"), 0, 32, QString(), description, toolTip, duration, false);
    ParametrWidget row(nullptr, &p);
    // An untouched label supplies the default duration, so the test does not depend on the number
    // Qt uses for it.
    const int toolkitDuration = QLabel().toolTipDuration();
    QCOMPARE(label(&row)->whatsThis(), description);
    QCOMPARE(editor(&row)->whatsThis(), description);
    // The description's tool tip goes to the label alone. The editor states the limit instead, one
    // less than the field length: 32 gives 31 characters.
    QCOMPARE(label(&row)->toolTip(), toolTip);
    // The editor's tool tip is the value's rule.
    QCOMPARE(editor(&row)->toolTip(), QStringLiteral("не более 31 символа"));
    QCOMPARE(label(&row)->toolTipDuration(), duration >= 0 ? duration : toolkitDuration);
}

void tst_ParametrWidget::typingGoesToParametrWithoutEcho()
{
    Parametr p(QStringLiteral("APN"), 0, 32, QStringLiteral("ab"), QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    // Counts signals the model sends back while the user types. An echo would set the editor's
    // text again and could move the cursor under the user's hands.
    QSignalSpy echoes(&p, &Parametr::valueChanged);
    QStringList seen;
    // Direct connections run in the order they were made, and this one is made after the row's
    // own. Each entry is therefore the model's value once the row has handled the same keystroke.
    connect(editor(&row), &QLineEdit::textChanged, this, [&] { seen << p.value(); });

    QTest::keyClicks(editor(&row), QStringLiteral("c"));
    // keyClicks() takes ASCII only, so the Cyrillic letter travels as the text of a key event with
    // no known key code.
    QTest::sendKeyEvent(QTest::Click, editor(&row), Qt::Key_unknown, QStringLiteral("Ж"), Qt::NoModifier);
    QTest::keyClick(editor(&row), Qt::Key_Backspace);

    // Starting from "ab": "c" gives "abc", the Cyrillic letter makes it four characters, and
    // Backspace returns it to "abc". The model follows at every step, not just when editing ends.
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
    // Exactly one signal: the editor's textChanged, raised by showing the new value, must not come
    // back as a second change of the model.
    QCOMPARE(changes.count(), 1);
}

void tst_ParametrWidget::lengthBeyondTheField_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("reason");

    // The usable length is len - 1, so len 1 leaves room for nothing. An empty value still fits
    // and is not marked.
    QTest::newRow("len 1, nothing typed") << 1 << "" << "" << "" << "";
    QTest::newRow("len 1, typing") << 1 << "" << "abc" << "abc" << "длиннее 0 символов";
    QTest::newRow("long value shown whole") << 4 << "abcdef" << "" << "abcdef" << "длиннее 3 символов";
    // With len 4 the limit is 3: "a" plus "bc" is exactly three characters and passes, while "a"
    // plus "bcde" in the next row makes five and is marked.
    QTest::newRow("typing up to the limit") << 4 << "a" << "bc" << "abc" << "";
    QTest::newRow("typing past the limit") << 4 << "a" << "bcde" << "abcde" << "длиннее 3 символов";
}

// A value too long for its field is kept as typed and marked, never cut without a sign.
void tst_ParametrWidget::lengthBeyondTheField()
{
    QFETCH(int, len);
    QFETCH(QString, value);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, reason);

    Parametr p(QStringLiteral("P"), 0, len, value, QString(), QString(), -1, false);
    ParametrWidget row(nullptr, &p);
    // Puts the cursor behind the initial value with nothing selected, so the typed text is
    // appended to it instead of replacing it.
    editor(&row)->end(false);
    QTest::keyClicks(editor(&row), typed);
    QCOMPARE(editor(&row)->text(), kept);
    QCOMPARE(p.value(), kept);
    // The mark may arrive after the keystroke, so this waits with the event loop running. The
    // label is compared without waiting: it has to be marked by the time the editor is.
    QTRY_COMPARE(editor(&row)->property(ParametrWidget::InvalidProperty).toBool(), !reason.isEmpty());
    QCOMPARE(label(&row)->property(ParametrWidget::InvalidProperty).toBool(), !reason.isEmpty());
    QTRY_COMPARE(row.toolTip(), reason);
    // The error stands on its own line below the rule in the editor's tool tip, while the row's
    // tool tip holds the bare reason and is empty for a valid value.
    if (!reason.isEmpty())
        QVERIFY2(plainToolTip(editor(&row)).contains(QStringLiteral("\nОшибка: ") + reason), qPrintable(editor(&row)->toolTip()));
}

void tst_ParametrWidget::checkedInput_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("reason");

    QTest::newRow("Cyrillic typed") << "text" << "Тверь" << "" << "Тверь" << "";
    // Typed characters are judged one at a time: CP1251 has the euro sign but not the sharp s, so
    // that one is dropped and "ab€" remains.
    QTest::newRow("characters CP1251 lacks refused as typed") << "text" << "aßb€" << "" << "ab€" << "";
    // A paste is taken or refused as a whole. The "x" and "y" would be acceptable alone, yet
    // nothing of the pasted text gets in.
    QTest::newRow("paste with a character CP1251 lacks refused") << "text" << "a" << "x\u4E2Dy" << "a" << "";
    QTest::newRow("paste CP1251 can hold") << "text" << "a" << "№5" << "a№5" << "";
    // Digits and letters can all be stored, so they are accepted as characters. The integer rule
    // marks the finished value instead of blocking the keys.
    QTest::newRow("port with letters kept, marked") << "int" << "70ab" << "" << "70ab" << "не целое число";
    QTest::newRow("port above its range") << "int" << "70000" << "" << "70000" << "больше 65535";
    QTest::newRow("list value") << "list" << "TCP" << "" << "TCP" << "";
    QTest::newRow("not in the list") << "list" << "SCTP" << "" << "SCTP" << "не из списка: TCP, UDP";
}

// Characters the modem cannot hold never get in; a value that breaks its rules gets in and is marked.
void tst_ParametrWidget::checkedInput()
{
    QFETCH(QString, type);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    QFETCH(QString, reason);

    Parametr p(QStringLiteral("P"), 0, 16, QString(), QString(), QString(), -1, false);
    // Left as constructed for the "text" rows, so these run with the default rules plus the length
    // limit of 15.
    ValueRules rules;
    if (type == QLatin1String("int")) {
        rules.type = ValueType::Int;
        rules.hasMin = rules.hasMax = true;
        rules.min = 1;
        rules.max = 65535;
        rules.unit = QStringLiteral("порт");
    } else if (type == QLatin1String("list")) {
        rules.type = ValueType::List;
        rules.values = QStringList{"TCP", "UDP"};
    }
    // The rules are in place before the row is built, so the completer and the unit label are
    // checked as the constructor makes them.
    p.setRules(rules);
    ParametrWidget row(nullptr, &p);
    // keyClicks takes ASCII only: each character goes as the text of a key event.
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, editor(&row), Qt::Key_unknown, QString(c), Qt::NoModifier);
    if (!pasted.isEmpty()) {
        // paste() reads the application's clipboard, so the text has to be put there first. It is
        // inserted at the cursor, behind what was typed.
        QGuiApplication::clipboard()->setText(pasted);
        editor(&row)->paste();
    }

    QCOMPARE(editor(&row)->text(), kept);
    QCOMPARE(p.value(), kept);
    QTRY_COMPARE(editor(&row)->property(ParametrWidget::InvalidProperty).toBool(), !reason.isEmpty());
    QTRY_COMPARE(row.toolTip(), reason);
    // The rule opens the tool tip whether the value is valid or not; an error is added after it.
    QVERIFY2(plainToolTip(editor(&row)).startsWith(p.ruleText()), qPrintable(editor(&row)->toolTip()));
    // A list offers its values; a unit stands beside the value.
    QCOMPARE(editor(&row)->completer() ? editor(&row)->completer()->model()->rowCount() : 0,
             type == QLatin1String("list") ? 2 : 0);
    // There is no unit label when the rules name no unit. A missing label counts as an empty
    // string, which equals the empty rules.unit.
    auto *unit = row.findChild<QLabel *>(QStringLiteral("unit"));
    QCOMPARE(unit ? unit->text() : QString(), rules.unit);
}

void tst_ParametrWidget::readOnly()
{
    Parametr p(QStringLiteral("IMEI"), 0, 16, QStringLiteral("123"), QString(), QString(), -1, true);
    // The model accepts a value set by the program even for a read-only parameter, and the row
    // must show it instead of the default "123".
    p.setValue(QStringLiteral("456"));
    ParametrWidget row(nullptr, &p);
    QVERIFY(editor(&row)->isReadOnly());

    // Tries three ways to change the text. Qt's read-only flag stops the keyboard but not a call
    // to clear(), so the last two need more than that flag.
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
    // The comparison with the default is case sensitive: "DEF" is a change from "def", and
    // resetting it emits one signal. A value equal to the default emits none.
    QTest::newRow("differs only in case") << "DEF" << 1;
    QTest::newRow("already default") << "def" << 0;
}

void tst_ParametrWidget::resetDefault()
{
    QFETCH(QString, value);
    QFETCH(int, emitted);

    Parametr p(QStringLiteral("P"), 0, 16, QStringLiteral("def"), QString(), QString(), -1, false);
    // Set before the spy exists, so the count covers the reset alone.
    p.setValue(value);
    // The parent gives the test a place to read the focus from: focusWidget() remembers the last
    // child given focus, even when no window is shown. It is declared before the row so that the
    // row is destroyed first and leaves its parent.
    QWidget other;
    ParametrWidget row(&other, &p);
    QSignalSpy changes(&p, &Parametr::valueChanged);

    // click() works on an enabled button even when it is not on the screen.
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
    // Editing begins just in this case, where the call makes the button appear. A button that is
    // already shown stays for a modified value, but the call does not start editing again.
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
    // Sets the starting state by hand. The row itself is not shown, so the result is read back
    // through isHidden().
    button(&row)->setVisible(buttonShown);
    p.setValue(value);

    row.startEditing(value);

    QCOMPARE(!button(&row)->isHidden(), shownAfter);
    QCOMPARE(p.isEditing(), editingAfter);
    if (editingAfter) {
        // Ends what startEditing() began and checks that the flag on the model is cleared.
        row.endEditing();
        QVERIFY(!p.isEditing());
    }
}

void tst_ParametrWidget::rowWithoutParametr()
{
    // A row with no Parametr keeps its placeholder name, narrower label and unhidden button, and
    // its methods must do nothing with the null pointer.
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
    // keyClicks() sends "\b" as the Backspace key. Once the text is back to what it was, the mark
    // must go, so it reflects the value and not the fact of typing.
    QTest::newRow("typed and erased") << "internet" << "x\b" << false << false;
    QTest::newRow("typed, then stored") << "internet" << "x" << true << false;
    QTest::newRow("changed before the row was built") << "other" << "" << false << true;
    QTest::newRow("changed before, typed back") << "interne" << "t" << false << false;
    // "other" still differs from the default, yet is no longer changed: after markStored() the
    // comparison is with the stored value.
    QTest::newRow("changed before, stored") << "other" << "" << true << false;
}

void tst_ParametrWidget::changedMark()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(bool, store);
    QFETCH(bool, changed);

    // The marks are drawn by rules of the application's style sheet, so it has to be active to
    // check fonts and colours.
    qApp->setStyleSheet(applicationStyleSheet());
    // Runs on any exit, including the early return of a failed check, so the style does not leak
    // into other tests. Declared before the page, it runs after the widgets are gone.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    Parametr p(QStringLiteral("APN"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false);
    p.setValue(before);
    // An untouched twin with the same style. The changed row is compared with it, so no colour is
    // written into the test.
    Parametr same(QStringLiteral("APN"), 0, 32, QStringLiteral("internet"), QString(), QString(), -1, false);
    // Owns both rows and is declared after both Parametr objects, so the rows are deleted while
    // their models still exist.
    QWidget page;
    auto *row = new ParametrWidget(&page, &p);
    auto *unchanged = new ParametrWidget(&page, &same);
    auto *layout = new QVBoxLayout(&page);
    layout->addWidget(row);
    layout->addWidget(unchanged);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const char *property = ParametrWidget::ChangedProperty;
    // A value changed before construction must be marked at once, without waiting for a signal
    // from the model.
    QCOMPARE(editor(row)->property(property).toBool(), p.isChanged());

    editor(row)->end(false);
    QTest::keyClicks(editor(row), typed);
    if (store)
        p.markStored();

    QCOMPARE(p.isChanged(), changed);
    // The property follows the model directly and is read without running the event loop. Only the
    // look that depends on it is allowed to lag.
    QCOMPARE(editor(row)->property(property).toBool(), changed);
    QCOMPARE(label(row)->property(property).toBool(), changed);
    // The style sheet follows once the event loop runs: the name is bold and italic, not only another colour.
    QCoreApplication::processEvents();
    QCOMPARE(label(row)->font().italic(), changed);
    QCOMPARE(label(row)->font().bold(), changed);
    QVERIFY(!label(unchanged)->font().italic());
    // The background differs from the twin's exactly when the value is changed; an unchanged row
    // must look the same.
    QCOMPARE(editor(row)->palette().color(QPalette::Base) != editor(unchanged)->palette().color(QPalette::Base),
             changed);
    // While the value is changed, the tool tip quotes the one it is compared with: for "other" it
    // still names «internet».
    QCOMPARE(editor(row)->toolTip().contains(QStringLiteral("«internet»")), changed);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output is included below, after the
// class.
QTEST_MAIN(tst_ParametrWidget)
#include "tst_parametrwidget.moc"
