#include "parametrwidget.h"
#include "ui_parametrwidget.h"

#include <QStyle>
#include <QTextDocument>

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
    connect(parametr, &Parametr::changedStateChanged, this, &ParametrWidget::showChanged);

    ui->defaultButton->hide();
    m_parametr = parametr;
    // Most rows are unchanged when a page is built: they need no property at all, and a changed
    // one is not polished yet, so its first polish follows the property.
    if (parametr->isChanged()) {
        m_styledChanged = true;
        showChanged(true);
    }
}

ParametrWidget::~ParametrWidget() = default;

void ParametrWidget::showChanged(bool changed)
{
    ui->name->setProperty(ChangedProperty, changed);
    ui->value->setProperty(ChangedProperty, changed);
    if (changed)
        m_storedValue = m_parametr->storedValue();
    if (m_restylePending)
        return;
    m_restylePending = true;
    // A read flips many rows and the store after it flips them back: the costly restyle waits for the event loop.
    QMetaObject::invokeMethod(this, &ParametrWidget::restyle, Qt::QueuedConnection);
}

void ParametrWidget::restyle()
{
    m_restylePending = false;
    const bool changed = ui->value->property(ChangedProperty).toBool();
    ui->value->setToolTip(changed ? Qt::convertFromPlainText(tr("Изменено, было «%1»").arg(m_storedValue)) : QString());
    if (changed == m_styledChanged)
        return;
    m_styledChanged = changed;
    for (QWidget *widget : {static_cast<QWidget *>(ui->name), static_cast<QWidget *>(ui->value)}) {
        // A widget not yet polished takes the property when it first is.
        if (widget->testAttribute(Qt::WA_WState_Polished)) {
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }
}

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
