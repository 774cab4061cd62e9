#ifndef SETTINGS_H
#define SETTINGS_H

#include <QDialog>
#include <QScopedPointer>

#include "files/settingsstore.h"

namespace Ui {
class Settings;
}

// The dialog of the behaviour switches; it edits a store, the shared one for instance().
class Settings : public QDialog
{
    Q_OBJECT
public:
    // Without a store of its own the dialog reads the file into one it owns.
    explicit Settings(QWidget *parent = nullptr, SettingsStore *store = nullptr);
    ~Settings() override;

    static Settings *instance();
    static QString fileName() { return SettingsStore::fileName(); }
    SettingsStore *store() const { return m_store; }

    bool isTemplateMode() const { return m_store->isTemplateMode(); }
    bool isConfirmOP() const { return m_store->isConfirmOP(); }
    bool isSaveState() const { return m_store->isSaveState(); }
    QString journal() const { return m_store->journal(); }
    void setTemplateMode(bool value);
    void setConfirmOP(bool value);
    void setSaveState(bool value);
    void lockTemplateMode(bool locked);
    void writeSettings();
    void readSettings();

    // A cancelled dialog puts its check boxes back to the switches.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_buttonBox_accepted();

private:
    void showSwitches();

    QScopedPointer<Ui::Settings> ui;
    SettingsStore *m_store;
};

#endif // SETTINGS_H
