/*
 * Both boxes live on the stack and block until closed; the question returns true only for Yes, so
 * dismissing it counts as No.
 */
#include "messagebox.h"

void execMessageBox(const QString &windowTitle, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box;
    box.setWindowTitle(windowTitle);
    box.setText(text);
    box.setIcon(icon);
    box.exec();
}

bool askMessageBox(QWidget *parent, const QString &windowTitle, const QString &text)
{
    QMessageBox box(QMessageBox::Question, windowTitle, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
