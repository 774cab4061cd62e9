#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QMessageBox>
#include <QString>

// Shows a modal box without a parent window and returns when it is closed.
void execMessageBox(const QString &windowTitle, const QString &text, QMessageBox::Icon icon);

#endif // MESSAGEBOX_H
