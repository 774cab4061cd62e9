#include "parametrwidget.h"
#include "ui_parametrwidget.h"

#include <QAction>
#include <QCompleter>
#include <QLabel>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>

#include "cp1251validator.h"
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
    // A value too long for its field is kept as typed and marked, not cut without a sign.
    ui->value->setDefaultText(parametr->defaultValue());
    if (!parametr->isReadOnly()) {
        ui->value->setValidator(Cp1251Validator::shared());
        m_ruleText = parametr->ruleText();
        ui->value->setToolTip(m_ruleText);
        const ValueRules &rules = parametr->rules();
        if (rules.type == ValueType::List && !rules.values.isEmpty()) {
            auto *completer = new QCompleter(rules.values, ui->value);
            completer->setCaseSensitivity(Qt::CaseInsensitive);
            ui->value->setCompleter(completer);
        }
    }
    if (parametr->isSecret()) {
        // Masked, and shown only while the eye is held down: a glance, never left open on the screen.
        ui->value->setEchoMode(QLineEdit::Password);
        auto *reveal = new QAction(QIcon(QStringLiteral(":/images/eye.png")), tr("Показать, пока нажато"), ui->value);
        reveal->setObjectName(QStringLiteral("revealAction"));
        ui->value->addAction(reveal, QLineEdit::TrailingPosition);
        for (QToolButton *button : ui->value->findChildren<QToolButton *>()) {
            if (button->defaultAction() != reveal)
                continue;
            button->setToolTip(reveal->text());
            connect(button, &QToolButton::pressed, ui->value, [editor = ui->value] { editor->setEchoMode(QLineEdit::Normal); });
            connect(button, &QToolButton::released, ui->value, [editor = ui->value] { editor->setEchoMode(QLineEdit::Password); });
        }
    }
    if (!parametr->unit().isEmpty()) {
        auto *unit = new QLabel(parametr->unit(), this);
        unit->setObjectName(QStringLiteral("unit"));
        ui->horizontalLayout->insertWidget(ui->horizontalLayout->indexOf(ui->value) + 1, unit);
    }

    // The editor is named "value", so its own edits do not echo back from the parameter.
    connect(ui->value, &QLineEdit::textChanged, parametr, &Parametr::setValue);
    connect(parametr, &Parametr::valueChanged, ui->value, &QLineEdit::setText);
    connect(ui->defaultButton, &QToolButton::clicked, this, &ParametrWidget::resetDefault);
    connect(parametr, &Parametr::changedStateChanged, this, &ParametrWidget::showChanged);
    connect(parametr, &Parametr::validityChanged, this, &ParametrWidget::showValidity);

    ui->defaultButton->hide();
    m_parametr = parametr;
    // Most rows are unchanged when a page is built: they need no property at all, and a changed
    // one is not polished yet, so its first polish follows the property.
    if (parametr->isChanged()) {
        m_styledChanged = true;
        showChanged(true);
    }
    if (!parametr->isValid()) {
        m_styledInvalid = true;
        showValidity(false);
    }
}

ParametrWidget::~ParametrWidget() = default;

void ParametrWidget::showChanged(bool changed)
{
    ui->name->setProperty(ChangedProperty, changed);
    ui->value->setProperty(ChangedProperty, changed);
    if (changed)
        m_storedValue = m_parametr->storedValue();
    scheduleRestyle();
}

void ParametrWidget::showValidity(bool valid)
{
    ui->name->setProperty(InvalidProperty, !valid);
    ui->value->setProperty(InvalidProperty, !valid);
    scheduleRestyle();
}

void ParametrWidget::scheduleRestyle()
{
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
    const bool invalid = ui->value->property(InvalidProperty).toBool();
    // The rule, then what is wrong with the value, then what it was.
    const QString reason = invalid ? m_parametr->invalidReason() : QString();
    QStringList tip;
    if (!m_ruleText.isEmpty())
        tip.append(m_ruleText);
    if (invalid)
        tip.append(tr("Ошибка: %1").arg(reason));
    if (changed)
        tip.append(tr("Изменено, было «%1»").arg(m_storedValue));
    ui->value->setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip.join(QLatin1Char('\n'))));
    setToolTip(reason);
    if (changed == m_styledChanged && invalid == m_styledInvalid)
        return;
    m_styledChanged = changed;
    m_styledInvalid = invalid;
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
