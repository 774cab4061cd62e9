#ifndef CMPLLINEEDIT_H
#define CMPLLINEEDIT_H

#include <QLineEdit>

class QAction;
class QIcon;

// Value editor with in-line clear and set-default actions shown only where they make sense.
class cmplLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit cmplLineEdit(QWidget *parent = nullptr);

    void setDefaultText(QString text);
    QString defaultText() const { return m_defaultText; }
    QAction *clearAction() const { return m_clearAction; }
    QAction *defaultAction() const { return m_defaultAction; }

public slots:
    void initialize();
    void setClearIcon(bool a_set);
    void setClearIcon(QString a_txt);
    void setDefaultIcon(bool a_set);
    void setDefaultIcon(QString a_txt);
    void set_default();
    void clear();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool pointerInside() const;
    // Says at the field which character of what was typed or pasted the modem cannot store.
    void tellRefused(const QString &attempt);
    void showAction(QAction *action, bool show, const QIcon &icon);

    QAction *m_clearAction = nullptr;
    QAction *m_defaultAction = nullptr;
    QString m_defaultText;
};

#endif // CMPLLINEEDIT_H
