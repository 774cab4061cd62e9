#ifndef PARAMETRWIDGET_H
#define PARAMETRWIDGET_H

#include <QScopedPointer>
#include <QWidget>

class Parametr;

namespace Ui {
class ParametrWidget;
}

// One row of the device page: name, value editor bound to the parameter, reset button.
class ParametrWidget : public QWidget
{
    Q_OBJECT
public:
    ParametrWidget(QWidget *parent, Parametr *parametr);
    ~ParametrWidget() override;

    // Dynamic property of the name and the editor, true while the value differs from the stored one.
    static constexpr const char *ChangedProperty = "changed";
    // Dynamic property of the name and the editor, true while the value breaks its rules.
    static constexpr const char *InvalidProperty = "invalid";

public slots:
    void startEditing(QString str);
    void endEditing();
    void resetDefault();

private:
    void showChanged(bool changed);
    void showValidity(bool valid);
    void scheduleRestyle();
    void restyle();

    QScopedPointer<Ui::ParametrWidget> ui;
    Parametr *m_parametr = nullptr;
    bool m_restylePending = false;
    // The changed and invalid states the row's style last followed.
    bool m_styledChanged = false;
    bool m_styledInvalid = false;
    // The rule of the value in words, the start of the editor's tool tip.
    QString m_ruleText;
    // The stored value the row was changed from, for the editor's tool tip.
    QString m_storedValue;
};

#endif // PARAMETRWIDGET_H
