#ifndef SETTINGS_H
#define SETTINGS_H

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class Settings;
}

// The one holder of the behaviour switches, and at the same time their dialog.
class Settings : public QDialog
{
    Q_OBJECT
public:
    explicit Settings(QWidget *parent = nullptr);
    ~Settings() override;

    static Settings *instance();
    // Path of the settings file, ./config/<appBaseName>.ini.
    static QString fileName();

    bool isTemplateMode() const { return m_templateMode; }
    bool isConfirmOP() const { return m_confirmOP; }
    bool isSaveState() const { return m_saveState; }
    void setTemplateMode(bool value);
    void setConfirmOP(bool value);
    void setSaveState(bool value);
    void lockTemplateMode(bool locked);
    void writeSettings();
    void readSettings();

    // A cancelled dialog puts its check boxes back to the switches.
    void reject() override;

private slots:
    void on_buttonBox_accepted();

private:
    QScopedPointer<Ui::Settings> ui;
    bool m_saveState = false;
    bool m_confirmOP = false;
    bool m_templateMode = false;
};

#endif // SETTINGS_H
