#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QMessageBox>
#include <QString>

// Shows a modal box without a parent window and returns when it is closed.
void execMessageBox(const QString &windowTitle, const QString &text, QMessageBox::Icon icon);

// Asks a yes-or-no question over parent; No is the default, so Enter never discards by accident.
bool askMessageBox(QWidget *parent, const QString &windowTitle, const QString &text);

#endif // MESSAGEBOX_H
