#include "messagebox.h"

void execMessageBox(const QString &windowTitle, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box;
    box.setWindowTitle(windowTitle);
    box.setText(text);
    box.setIcon(icon);
    box.exec();
}
