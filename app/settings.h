#ifndef SETTINGS_H
#define SETTINGS_H

#include <QDialog>
#include <QRect>
#include <QScopedPointer>

namespace Ui {
class Settings;
}

// Keys of the settings file.
namespace SettingsKey {
constexpr QLatin1String TemplateMode("main/template");
constexpr QLatin1String ConfirmOP("main/confirm");
constexpr QLatin1String SaveState("main/save_state");
constexpr QLatin1String Geometry("main/geometry");
constexpr QLatin1String SplitterSizes("main/splitterSizes");
constexpr QLatin1String TemplateId("template/devID");
constexpr QLatin1String TemplateGeometry("template/geometry");
// The folder the parameter file dialogs last used.
constexpr QLatin1String LastFolder("main/lastFolder");
// The folder the station window's open dialogs last used.
constexpr QLatin1String StationLastFolder("station/lastFolder");
// Where writes are journaled: an SQLite file, or postgresql://user@host/db for a shared journal.
constexpr QLatin1String Journal("main/journal");
} // namespace SettingsKey

// Where a window goes when no geometry was saved.
constexpr QRect DefaultWindowGeometry(100, 100, 600, 400);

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
    // The journal of writes as the settings file names it; empty for the default file.
    QString journal() const { return m_journal; }
    // The same read from the file, for programs without the dialog.
    static QString storedJournal();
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
    QString m_journal;
};

#endif // SETTINGS_H
