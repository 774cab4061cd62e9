/*
 * Keeps one folder path in the INI settings file as the start folder for dialogs, falling back to
 * home when it is unset or no longer a directory.
 */
#include "stationfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "files/settingsstore.h"

QString StationFolder::last()
{
    const QString folder = QSettings(SettingsStore::fileName(), QSettings::IniFormat).value(SettingsKey::StationLastFolder).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void StationFolder::remember(const QString &path)
{
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    settings.setValue(SettingsKey::StationLastFolder, QFileInfo(path).absolutePath());
}
