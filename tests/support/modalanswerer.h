#ifndef MODALANSWERER_H
#define MODALANSWERER_H

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QTimer>

class QFileDialog;
class QWidget;

// What a modal message box showed.
struct ShownBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasParent = false;
};

// While it lives, answers every modal widget that opens: message boxes are recorded and
// closed; anything else goes to the handler (or is rejected when there is none).
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(QWidget *)> handler = nullptr);

    QList<ShownBox> boxes;
    int others = 0;
    // The button every message box is closed with, as the user would press it.
    QMessageBox::StandardButton reply = QMessageBox::Ok;

private:
    Q_DISABLE_COPY(ModalAnswerer)

    void answer();

    std::function<void(QWidget *)> m_handler;
    QTimer m_timer;
};

// Answers an open file dialog with a file, as a user typing its name would.
void chooseFile(QFileDialog *dialog, const QString &path);

#endif // MODALANSWERER_H
