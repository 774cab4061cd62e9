#include "settings.h"
#include "ui_settings.h"

Settings::Settings(QWidget *parent, SettingsStore *store)
    : QDialog(parent)
    , ui(new Ui::Settings)
    , m_store(store ? store : new SettingsStore(this))
{
    // The form connects Ok and Cancel to accept() and reject(), then the slots by name.
    ui->setupUi(this);
    showSwitches();
}

Settings::~Settings() = default;

Settings *Settings::instance()
{
    // Created by the main window's construction, after the application object exists.
    static Settings *settings = nullptr;
    if (!settings)
        settings = new Settings(nullptr, SettingsStore::instance());
    return settings;
}

void Settings::setTemplateMode(bool value)
{
    m_store->setTemplateMode(value);
    ui->templateMode->setChecked(value);
}

void Settings::setConfirmOP(bool value)
{
    m_store->setConfirmOP(value);
    ui->confirmOP->setChecked(value);
}

void Settings::setSaveState(bool value)
{
    m_store->setSaveState(value);
    ui->saveState->setChecked(value);
}

void Settings::lockTemplateMode(bool locked)
{
    ui->templateMode->setEnabled(!locked);
}

void Settings::writeSettings()
{
    m_store->setSwitches(ui->templateMode->isChecked(), ui->confirmOP->isChecked(), ui->saveState->isChecked());
}

void Settings::readSettings()
{
    m_store->reload();
    showSwitches();
}

void Settings::showSwitches()
{
    ui->templateMode->setChecked(m_store->isTemplateMode());
    ui->confirmOP->setChecked(m_store->isConfirmOP());
    ui->saveState->setChecked(m_store->isSaveState());
}

void Settings::showEvent(QShowEvent *event)
{
    // The window and the companion change the switches without the dialog.
    showSwitches();
    QDialog::showEvent(event);
}

void Settings::reject()
{
    // Otherwise a later Ok would store the cancelled choices.
    showSwitches();
    QDialog::reject();
}

void Settings::on_buttonBox_accepted()
{
    writeSettings();
}
