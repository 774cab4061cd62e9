#ifndef SETTINGSSTORE_H
#define SETTINGSSTORE_H

#include <QHash>
#include <QLatin1String>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>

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
// What the station window offers at its next start: the parameter file, the values table, rows in order.
constexpr QLatin1String StationFile("station/file");
constexpr QLatin1String StationTable("station/table");
constexpr QLatin1String StationNext("station/next");
// The station's exports split cells by ";" unless this is ",".
constexpr QLatin1String ExportSeparator("station/exportSeparator");
// A hub socket's name on the station window, under its port path: sockets/1-2.3=Гнездо 3.
constexpr QLatin1String SocketNames("sockets");
} // namespace SettingsKey

// Where a window goes when no geometry was saved.
constexpr QRect DefaultWindowGeometry(100, 100, 600, 400);

// The behaviour switches, read from the settings file and written through to it at once.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    // Reads the file; the shared one is instance(), others serve a dialog or a test of their own.
    explicit SettingsStore(QObject *parent = nullptr);

    static SettingsStore *instance();
    // Path of the settings file, ./config/<appBaseName>.ini.
    static QString fileName();
    // The journal read from the file now, for programs that keep no store.
    static QString storedJournal();

    bool isTemplateMode() const;
    bool isConfirmOP() const;
    bool isSaveState() const;
    // The journal of writes as the file named it when last read; empty for the default file.
    QString journal() const;
    // What the station's exports split cells by: ';' unless the file says ','.
    QLatin1Char exportSeparator() const;
    // The name the file gives a hub socket by its port path ("1-2.3"); empty when none.
    QString socketName(const QString &port) const;

    // Each setter writes all three switches, as the dialog always has.
    void setTemplateMode(bool value);
    void setConfirmOP(bool value);
    void setSaveState(bool value);
    void setSwitches(bool templateMode, bool confirmOP, bool saveState);
    void reload();

signals:
    void changed();

private:
    void write();

    mutable QMutex m_mutex;
    bool m_templateMode = false;
    bool m_confirmOP = false;
    bool m_saveState = false;
    QString m_journal;
    QLatin1Char m_exportSeparator;
    QHash<QString, QString> m_socketNames;
};

#endif // SETTINGSSTORE_H
