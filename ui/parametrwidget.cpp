#include "parametrwidget.h"
#include "ui_parametrwidget.h"

#include "model/parametr.h"

ParametrWidget::ParametrWidget(QWidget *parent, Parametr *parametr)
    : QWidget(parent)
    , ui(new Ui::ParametrWidget)
{
    ui->setupUi(this);
    if (!parametr)
        return;

    ui->name->setMinimumSize(160, 0);
    ui->name->setTextFormat(Qt::RichText);
    ui->name->setWordWrap(true);
    ui->name->setText(parametr->name());
    ui->value->setText(parametr->value());
    ui->value->setReadOnly(parametr->isReadOnly());
    if (!parametr->description().isEmpty()) {
        ui->name->setWhatsThis(parametr->description());
        ui->value->setWhatsThis(parametr->description());
    }
    if (!parametr->toolTip().isEmpty())
        ui->name->setToolTip(parametr->toolTip());
    if (parametr->toolTipDuration() >= 0)
        ui->name->setToolTipDuration(parametr->toolTipDuration());
    // The field keeps a terminating zero byte in the EEPROM image.
    ui->value->setMaxLength(parametr->len() - 1);
    ui->value->setDefaultText(parametr->defaultValue());

    // The editor is named "value", so its own edits do not echo back from the parameter.
    connect(ui->value, &QLineEdit::textChanged, parametr, &Parametr::setValue);
    connect(parametr, &Parametr::valueChanged, ui->value, &QLineEdit::setText);
    connect(ui->defaultButton, &QToolButton::clicked, this, &ParametrWidget::resetDefault);

    ui->defaultButton->hide();
    m_parametr = parametr;
}

ParametrWidget::~ParametrWidget() = default;

void ParametrWidget::startEditing(QString str)
{
    Q_UNUSED(str)
    if (!m_parametr)
        return;
    if (ui->defaultButton->isVisibleTo(this)) {
        if (!m_parametr->isModified())
            ui->defaultButton->hide();
    } else if (m_parametr->isModified()) {
        ui->defaultButton->show();
        m_parametr->startEditing();
    }
}

void ParametrWidget::endEditing()
{
    if (m_parametr)
        m_parametr->stopEditing();
}

void ParametrWidget::resetDefault()
{
    if (!m_parametr)
        return;
    m_parametr->resetValue();
    ui->value->setFocus(Qt::OtherFocusReason);
}
