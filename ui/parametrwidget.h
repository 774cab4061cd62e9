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

public slots:
    void startEditing(QString str);
    void endEditing();
    void resetDefault();

private:
    QScopedPointer<Ui::ParametrWidget> ui;
    Parametr *m_parametr = nullptr;
};

#endif // PARAMETRWIDGET_H
