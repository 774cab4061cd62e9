/*
 * Scripts a line editor that has two in-line actions, clear and set-default, and checks its text
 * and which of the actions show afterwards. Each row of actions_data holds a starting state, a
 * list of step words and the expected end state; actions builds a window for the row and hands the
 * steps to run one at a time. The pointer steps move the real cursor, so the platform has to let
 * QCursor::setPos take effect. The other tests use editors that are never shown and look at shared
 * icons and at the hidden buttons.
 */
#include <QtTest>
#include <QAction>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/cmpllineedit.h"

// Steps: "in"/"out" move the pointer onto/off the editor, "type:<text>" types,
// "backspace", "clearAction"/"defaultAction" trigger the in-line actions,
// "clear"/"set_default" call the slots directly.
class tst_cmplLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void actions_data();
    void actions();
    void iconsBuiltOnce();
    void actionsBuiltHiddenBeforeShown_data();
    void actionsBuiltHiddenBeforeShown();

private:
    static void run(cmplLineEdit *edit, QWidget *window, const QString &step);
};

void tst_cmplLineEdit::initTestCase()
{
    // Registers the resource collection by hand, which Qt needs when a .qrc is linked in from a
    // static library, since its own initializer may then be dropped by the linker.
    Q_INIT_RESOURCE(resources);
}

// Does one step and lets its events arrive. QFAIL on an unknown word returns from run alone: the
// test is marked failed, but the loop in actions goes on with the next step.
void tst_cmplLineEdit::run(cmplLineEdit *edit, QWidget *window, const QString &step)
{
    // "out" aims 5 pixels above the bottom edge at half the width, (150, 115) in a 300x120 window.
    // That is over the stretch below the editor, so the pointer leaves the editor but stays in the
    // window.
    if (step == QLatin1String("in"))
        QCursor::setPos(edit->mapToGlobal(edit->rect().center()));
    else if (step == QLatin1String("out"))
        QCursor::setPos(window->mapToGlobal(QPoint(window->width() / 2, window->height() - 5)));
    else if (step.startsWith(QLatin1String("type:")))
        QTest::keyClicks(edit, step.mid(5));
    else if (step == QLatin1String("backspace"))
        QTest::keyClick(edit, Qt::Key_Backspace);
    else if (step == QLatin1String("clearAction"))
        edit->clearAction()->trigger();
    else if (step == QLatin1String("defaultAction"))
        edit->defaultAction()->trigger();
    else if (step == QLatin1String("clear"))
        edit->clear();
    else if (step == QLatin1String("set_default"))
        edit->set_default();
    else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    // Enter and leave events come through the event loop, so without this the next step would act
    // on the state before the move.
    QCoreApplication::processEvents();
}

void tst_cmplLineEdit::actions_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<bool>("clearShown");
    QTest::addColumn<bool>("defaultShown");

    const QString def = QStringLiteral("ABC");
    QTest::newRow("read-only, pointer in") << true << def << "xyz" << QStringList{"in"} << "xyz" << false << false;
    QTest::newRow("read-only, set_default") << true << def << "xyz" << QStringList{"in", "set_default"} << "xyz" << false << false;
    QTest::newRow("read-only, clear") << true << def << "xyz" << QStringList{"in", "clear"} << "xyz" << false << false;
    QTest::newRow("nothing before the pointer comes") << false << def << "xyz" << QStringList{} << "xyz" << false << false;
    QTest::newRow("enter, empty text") << false << def << "" << QStringList{"in"} << "" << false << true;
    QTest::newRow("enter, with text") << false << def << "xyz" << QStringList{"in"} << "xyz" << true << true;
    // Entering shows the set-default action even when the text already is the default; compare
    // "typing the default back, pointer in", where the same text and pointer position hide it. The
    // last event decides, not the state alone.
    QTest::newRow("enter, text is the default") << false << def << def << QStringList{"in"} << def << true << true;
    QTest::newRow("leave") << false << def << "xyz" << QStringList{"in", "out"} << "xyz" << false << false;
    // Typing goes on at the end of the text, so "ABC" becomes "ABCQ". The set-default action
    // appears without the pointer, the clear action does not.
    QTest::newRow("typing away from default, pointer out") << false << def << def << QStringList{"out", "type:Q"} << "ABCQ" << false << true;
    QTest::newRow("typing the default back, pointer out") << false << def << "ABCQ" << QStringList{"out", "backspace"} << def << false << false;
    QTest::newRow("typing the default back, pointer in") << false << def << "ABCQ" << QStringList{"in", "backspace"} << def << true << false;
    QTest::newRow("clear action") << false << def << "xyz" << QStringList{"in", "clearAction"} << "" << false << true;
    QTest::newRow("clear action, empty default") << false << "" << "xyz" << QStringList{"in", "clearAction"} << "" << false << false;
    QTest::newRow("set-default action") << false << def << "xyz" << QStringList{"in", "defaultAction"} << def << true << true;
    QTest::newRow("set_default, pointer out") << false << def << "xyz" << QStringList{"out", "set_default"} << def << false << false;
}

void tst_cmplLineEdit::actions()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, defaultText);
    QFETCH(QString, text);
    QFETCH(QStringList, steps);
    QFETCH(QString, finalText);
    QFETCH(bool, clearShown);
    QFETCH(bool, defaultShown);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *edit = new cmplLineEdit(&window);
    layout->addWidget(edit);
    layout->addStretch();
    window.resize(300, 120);
    window.move(50, 50);
    edit->setDefaultText(defaultText);
    edit->setText(text);
    edit->setReadOnly(readOnly);
    // Parks the pointer 100 pixels beyond the window's corner before it is shown, so no enter
    // event comes until a step asks for one.
    QCursor::setPos(window.geometry().bottomRight() + QPoint(100, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    for (const QString &step : steps)
        run(edit, &window, step);

    QCOMPARE(edit->text(), finalText);
    // Polls instead of comparing once, so a change of visibility that arrives a little later still
    // counts.
    QTRY_COMPARE(edit->clearAction()->isVisible(), clearShown);
    QTRY_COMPARE(edit->defaultAction()->isVisible(), defaultShown);
    // A hidden action never keeps its icon.
    QCOMPARE(edit->clearAction()->icon().isNull(), !clearShown);
    QCOMPARE(edit->defaultAction()->icon().isNull(), !defaultShown);
}

void tst_cmplLineEdit::iconsBuiltOnce()
{
    QWidget parent;
    cmplLineEdit first(&parent);
    cmplLineEdit second(&parent);
    // Right after construction both actions still carry the shared icons.
    QVERIFY(!first.clearAction()->icon().isNull());
    QVERIFY(!first.defaultAction()->icon().isNull());
    // Equal cache keys mean copies of one icon, while icons loaded separately get keys of their
    // own. The two actions must differ here, or the comparisons between the editors below would
    // prove little.
    QVERIFY(first.clearAction()->icon().cacheKey() != first.defaultAction()->icon().cacheKey());
    QCOMPARE(second.clearAction()->icon().cacheKey(), first.clearAction()->icon().cacheKey());
    QCOMPARE(second.defaultAction()->icon().cacheKey(), first.defaultAction()->icon().cacheKey());
}

void tst_cmplLineEdit::actionsBuiltHiddenBeforeShown_data()
{
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("read-only") << true;
    QTest::newRow("editable") << false;
}

void tst_cmplLineEdit::actionsBuiltHiddenBeforeShown()
{
    QFETCH(bool, readOnly);

    QWidget parent;
    auto *edit = new cmplLineEdit(&parent);
    edit->setText(QStringLiteral("xyz"));
    edit->setReadOnly(readOnly);
    QCoreApplication::processEvents();
    QVERIFY(!edit->isVisible());

    // Both are on the editor, in this order, though it was never shown.
    QCOMPARE(edit->actions(), (QList<QAction *>{edit->defaultAction(), edit->clearAction()}));
    QVERIFY(!edit->defaultAction()->isVisible());
    QVERIFY(!edit->clearAction()->isVisible());
    // Each has its trailing button, and neither button would show with the editor.
    QList<QToolButton *> buttons;
    for (QToolButton *button : edit->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (button->defaultAction() == edit->defaultAction() || button->defaultAction() == edit->clearAction())
            buttons.append(button);
    }
    QCOMPARE(buttons.size(), 2);
    // Two buttons for the same action would also give a size of 2, so the actions behind them are
    // compared as well.
    QVERIFY(buttons.first()->defaultAction() != buttons.last()->defaultAction());
    // isVisible is false for any child of an unshown window and would prove nothing; isVisibleTo
    // asks whether the button would appear once the editor does.
    for (const QToolButton *button : qAsConst(buttons))
        QVERIFY(!button->isVisibleTo(edit));
}

QTEST_MAIN(tst_cmplLineEdit)
#include "tst_cmpllineedit.moc"
