#include "settings.h"
#include "ui_settings.h"

#include <QSettings>

#include "appbasename.h"

Settings::Settings(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Settings)
{
    // The form connects Ok and Cancel to accept() and reject(), then the slots by name.
    ui->setupUi(this);
    readSettings();
}

Settings::~Settings() = default;

Settings *Settings::instance()
{
    // Created by the main window's construction, after the application object exists.
    static Settings *settings = nullptr;
    if (!settings)
        settings = new Settings(nullptr);
    return settings;
}

QString Settings::fileName()
{
    return QStringLiteral("./config/") + appBaseName + QStringLiteral(".ini");
}

void Settings::setTemplateMode(bool value)
{
    m_templateMode = value;
    ui->templateMode->setChecked(value);
    writeSettings();
}

void Settings::setConfirmOP(bool value)
{
    m_confirmOP = value;
    ui->confirmOP->setChecked(value);
    writeSettings();
}

void Settings::setSaveState(bool value)
{
    m_saveState = value;
    ui->saveState->setChecked(value);
    writeSettings();
}

void Settings::lockTemplateMode(bool locked)
{
    ui->templateMode->setEnabled(!locked);
}

void Settings::writeSettings()
{
    // The check boxes are the source; after Ok in the dialog they become the switches too.
    m_templateMode = ui->templateMode->isChecked();
    m_confirmOP = ui->confirmOP->isChecked();
    m_saveState = ui->saveState->isChecked();

    QSettings file(fileName(), QSettings::IniFormat);
    file.setValue(SettingsKey::TemplateMode, m_templateMode);
    file.setValue(SettingsKey::ConfirmOP, m_confirmOP);
    file.setValue(SettingsKey::SaveState, m_saveState);
    file.sync();
}

void Settings::readSettings()
{
    QSettings file(fileName(), QSettings::IniFormat);
    m_templateMode = file.value(SettingsKey::TemplateMode).toBool();
    m_confirmOP = file.value(SettingsKey::ConfirmOP).toBool();
    m_saveState = file.value(SettingsKey::SaveState).toBool();
    m_journal = storedJournal();

    ui->templateMode->setChecked(m_templateMode);
    ui->confirmOP->setChecked(m_confirmOP);
    ui->saveState->setChecked(m_saveState);
}

QString Settings::storedJournal()
{
    return QSettings(fileName(), QSettings::IniFormat).value(SettingsKey::Journal).toString();
}

void Settings::reject()
{
    // Otherwise the next write of any switch would store the cancelled choices.
    ui->templateMode->setChecked(m_templateMode);
    ui->confirmOP->setChecked(m_confirmOP);
    ui->saveState->setChecked(m_saveState);
    QDialog::reject();
}

void Settings::on_buttonBox_accepted()
{
    writeSettings();
}
