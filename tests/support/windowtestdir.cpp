/*
 * Sets up a window test's folder in a fixed order: the working directory moves first because
 * config/ is a relative path, and the shared settings re-read their file last.
 */
#include "windowtestdir.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include "files/appbasename.h"
#include "ui/settings.h"

WindowTestDir::WindowTestDir(const QString &fixture, const QVariantMap &settings)
{
    QDir::setCurrent(m_dir.path());
    QDir().mkdir(QStringLiteral("config"));
    QFile::copy(QStringLiteral(SD_TESTDATA "/") + fixture,
                QStringLiteral("config/") + appBaseName + QStringLiteral(".xml"));
    if (!settings.isEmpty()) {
        // The writer leaves its scope before readSettings runs, which flushes the values to the
        // file.
        QSettings ini(Settings::fileName(), QSettings::IniFormat);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    Settings::instance()->readSettings();
}

WindowTestDir::~WindowTestDir()
{
    // Leaves the folder before m_dir removes it.
    QDir::setCurrent(QDir::tempPath());
}

QVariant WindowTestDir::setting(const QString &key)
{
    return QSettings(Settings::fileName(), QSettings::IniFormat).value(key);
}
