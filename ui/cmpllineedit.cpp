/*
 * A line edit with two trailing buttons, one emptying the field and one restoring a default text,
 * and a tooltip for input that CP1251 cannot encode. Text changes, the pointer entering or
 * leaving, and initialize() each work out the buttons' visibility anew, so the latest event
 * decides. The QString overloads turn the new text into a yes or no and pass it to the bool
 * overloads, which add the remaining conditions. Refused input is noticed by comparing the text
 * before and after the base class has handled the event.
 */
#include "cmpllineedit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QTextCodec>
#include <QTimer>
#include <QToolTip>

namespace {
// Shared by every editor for the life of the process.
QIcon &sharedClearIcon()
{
    // Built on first use, since a QIcon at namespace scope would be constructed before the
    // application object exists.
    static QIcon icon;
    return icon;
}

QIcon &sharedDefaultIcon()
{
    static QIcon icon;
    return icon;
}
} // namespace

cmplLineEdit::cmplLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // Only an editor that finds the shared icon empty asks the style for it; later ones reuse the
    // pixmap.
    if (sharedClearIcon().isNull()) {
        const int extent = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        const QIcon styleIcon = style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, this);
        sharedClearIcon() = QIcon(styleIcon.pixmap(extent, extent));
    }
    if (sharedDefaultIcon().isNull())
        sharedDefaultIcon() = QIcon(QStringLiteral(":/images/arrows.png"));

    m_defaultAction = new QAction(sharedDefaultIcon(), QString(), this);
    connect(this, &QLineEdit::textChanged, this, qOverload<QString>(&cmplLineEdit::setDefaultIcon));
    connect(m_defaultAction, &QAction::triggered, this, &cmplLineEdit::set_default);

    m_clearAction = new QAction(sharedClearIcon(), QString(), this);
    connect(this, &QLineEdit::textChanged, this, qOverload<QString>(&cmplLineEdit::setClearIcon));
    // This class's clear() hides the one in QLineEdit and adds the read-only check.
    connect(m_clearAction, &QAction::triggered, this, &cmplLineEdit::clear);

    // The line edit shows a button for an action added hidden all the same: add them visible, then hide them.
    addAction(m_defaultAction, QLineEdit::TrailingPosition);
    addAction(m_clearAction, QLineEdit::TrailingPosition);
    m_defaultAction->setVisible(false);
    m_clearAction->setVisible(false);

    // By the time the event loop runs the editor is laid out and shown.
    QTimer::singleShot(0, this, &cmplLineEdit::initialize);
}

void cmplLineEdit::setDefaultText(QString text)
{
    // Does not update the button; that waits for the next text change, pointer event or
    // initialize().
    m_defaultText = text;
}

bool cmplLineEdit::pointerInside() const
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    return p.x() >= 0 && p.y() >= 0 && p.x() <= width() && p.y() <= height();
}

void cmplLineEdit::showAction(QAction *action, bool show, const QIcon &icon)
{
    action->setIcon(show ? icon : QIcon());
    action->setVisible(show);
}

void cmplLineEdit::initialize()
{
    const bool inside = pointerInside();
    setClearIcon(inside);
    setDefaultIcon(inside);
}

void cmplLineEdit::setClearIcon(bool a_set)
{
    if (!m_clearAction)
        return;
    // The text is checked again because the pointer events pass true without looking at it.
    const bool show = a_set && !text().isEmpty() && !isReadOnly() && pointerInside() && isVisible();
    showAction(m_clearAction, show, sharedClearIcon());
}

void cmplLineEdit::setClearIcon(QString a_txt)
{
    setClearIcon(!a_txt.isEmpty());
}

void cmplLineEdit::setDefaultIcon(bool a_set)
{
    if (!m_defaultAction)
        return;
    // Unlike the clear button, this one does not need the pointer inside: text typed from the
    // keyboard can bring it up.
    const bool show = a_set && !isReadOnly() && isVisible();
    showAction(m_defaultAction, show, sharedDefaultIcon());
}

void cmplLineEdit::setDefaultIcon(QString a_txt)
{
    // With "5" as the default, typing "57" shows the button and going back to "5" hides it, even
    // under the pointer.
    setDefaultIcon(a_txt != m_defaultText);
}

void cmplLineEdit::set_default()
{
    if (isReadOnly())
        return;
    setText(m_defaultText);
    // setText() hides the button through textChanged when it changes the text; the queued call
    // then shows it again if the pointer is still over the field.
    QTimer::singleShot(0, this, &cmplLineEdit::initialize);
}

void cmplLineEdit::clear()
{
    if (isReadOnly())
        return;
    QLineEdit::clear();
}

void cmplLineEdit::keyPressEvent(QKeyEvent *event)
{
    const QString before = text();
    // For a paste the key event carries no pasted text, so the clipboard is read instead. Arrow
    // keys also leave the text unchanged, but their event text is empty and tellRefused() ignores
    // it.
    const QString attempt = event->matches(QKeySequence::Paste) ? QApplication::clipboard()->text() : event->text();
    QLineEdit::keyPressEvent(event);
    if (text() == before && !isReadOnly())
        tellRefused(attempt);
}

void cmplLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString before = text();
    // While a composition is still in progress the commit string is empty, so nothing is reported
    // yet.
    const QString attempt = event->commitString();
    QLineEdit::inputMethodEvent(event);
    if (text() == before && !isReadOnly())
        tellRefused(attempt);
}

void cmplLineEdit::tellRefused(const QString &attempt)
{
    static QTextCodec *const codec = QTextCodec::codecForName("CP1251");
    if (!codec || attempt.isEmpty())
        return;
    // A surrogate pair is one character to the technician.
    for (int i = 0; i < attempt.size(); ++i) {
        const int length = attempt.at(i).isHighSurrogate() && i + 1 < attempt.size() ? 2 : 1;
        const QString character = attempt.mid(i, length);
        // Only the first character that cannot be encoded is named. If all can be, the text stayed
        // the same for another reason, such as a length limit, and no tooltip appears.
        if (!codec->canEncode(character)) {
            QToolTip::showText(mapToGlobal(QPoint(0, height())),
                               tr("Символ «%1» модем сохранить не может").arg(character), this);
            return;
        }
        // Skips the second half of a pair: one starting at 3 moves i to 4 here and the loop goes
        // on at 5.
        i += length - 1;
    }
}

void cmplLineEdit::enterEvent(QEvent *event)
{
    QLineEdit::enterEvent(event);
    setClearIcon(true);
    setDefaultIcon(true);
}

void cmplLineEdit::leaveEvent(QEvent *event)
{
    QLineEdit::leaveEvent(event);
    setClearIcon(false);
    setDefaultIcon(false);
}
