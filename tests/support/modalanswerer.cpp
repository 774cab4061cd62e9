/*
 * Polls for the active modal widget with a timer: a modal exec() blocks the test's code but runs
 * an event loop, in which the timer still fires and answers.
 */
#include "modalanswerer.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

ModalAnswerer::ModalAnswerer(std::function<void(QWidget *)> handler)
    : m_handler(std::move(handler))
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
    m_timer.start();
}

void ModalAnswerer::answer()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        boxes.append({ box->windowTitle(), box->text(), box->icon(), box->parentWidget() != nullptr });
        box->done(reply);
        return;
    }
    // This counts answers, not widgets: one the handler leaves open is counted and handed over
    // again at a later tick.
    ++others;
    if (m_handler)
        m_handler(modal);
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
}

void chooseFile(QFileDialog *dialog, const QString &path)
{
    // selectFile() leaves a focused name editor alone, so type into it directly.
    dialog->setDirectory(QFileInfo(path).absolutePath());
    // The name is relative to the folder set above: /tmp/a/b.xml becomes the folder /tmp/a and the
    // text b.xml. The editor is found by its object name in Qt's own dialog.
    dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
}
