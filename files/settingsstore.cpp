/*
 * Holds settings from an ini file in memory behind one mutex. reload() fills the fields from the
 * file, while the setters all end in setSwitches, which changes the three switches, writes them
 * out and then emits changed(). The journal, the separator and the socket names travel only from
 * file to memory, so a hand edit of them shows after the next reload().
 */
#include "settingsstore.h"

#include <QMutexLocker>
#include <QSettings>

#include "files/appbasename.h"
#include "files/csvtable.h"

SettingsStore::SettingsStore(QObject *parent)
    : QObject(parent), m_exportSeparator(CsvTable::Semicolon)
{
    reload();
}

SettingsStore *SettingsStore::instance()
{
    // Read on first use, after the working directory and appBaseName are settled.
    static SettingsStore *store = nullptr;
    // Made without a parent and not deleted here, so the pointer stays valid for callers that keep
    // it.
    if (!store)
        store = new SettingsStore(nullptr);
    return store;
}

QString SettingsStore::fileName()
{
    // The path is relative, so it follows the working directory at the time of each call.
    return QStringLiteral("./config/") + appBaseName + QStringLiteral(".ini");
}

QString SettingsStore::storedJournal()
{
    return QSettings(fileName(), QSettings::IniFormat).value(SettingsKey::Journal).toString();
}

bool SettingsStore::isTemplateMode() const
{
    QMutexLocker locker(&m_mutex);
    return m_templateMode;
}

bool SettingsStore::isConfirmOP() const
{
    QMutexLocker locker(&m_mutex);
    return m_confirmOP;
}

bool SettingsStore::isSaveState() const
{
    QMutexLocker locker(&m_mutex);
    return m_saveState;
}

QString SettingsStore::journal() const
{
    QMutexLocker locker(&m_mutex);
    return m_journal;
}

QLatin1Char SettingsStore::exportSeparator() const
{
    QMutexLocker locker(&m_mutex);
    return m_exportSeparator;
}

QString SettingsStore::socketName(const QString &port) const
{
    QMutexLocker locker(&m_mutex);
    return m_socketNames.value(port);
}

void SettingsStore::setTemplateMode(bool value)
{
    // The other two switches are read before setSwitches takes the mutex; the mutex is not
    // recursive, so calling these getters with it held would deadlock.
    setSwitches(value, isConfirmOP(), isSaveState());
}

void SettingsStore::setConfirmOP(bool value)
{
    setSwitches(isTemplateMode(), value, isSaveState());
}

void SettingsStore::setSaveState(bool value)
{
    setSwitches(isTemplateMode(), isConfirmOP(), value);
}

void SettingsStore::setSwitches(bool templateMode, bool confirmOP, bool saveState)
{
    {
        QMutexLocker locker(&m_mutex);
        m_templateMode = templateMode;
        m_confirmOP = confirmOP;
        m_saveState = saveState;
        write();
    }
    // Emitted after the lock is released: a directly connected slot that calls a getter would
    // otherwise wait forever on its own thread's lock.
    emit changed();
}

// Expects m_mutex to be held by the caller and takes no lock itself. Only the three switch keys
// are set; other keys in the file stay.
void SettingsStore::write()
{
    QSettings file(fileName(), QSettings::IniFormat);
    file.setValue(SettingsKey::TemplateMode, m_templateMode);
    file.setValue(SettingsKey::ConfirmOP, m_confirmOP);
    file.setValue(SettingsKey::SaveState, m_saveState);
    file.sync();
}

void SettingsStore::reload()
{
    const QString journal = storedJournal();
    {
        QMutexLocker locker(&m_mutex);
        QSettings file(fileName(), QSettings::IniFormat);
        m_templateMode = file.value(SettingsKey::TemplateMode).toBool();
        m_confirmOP = file.value(SettingsKey::ConfirmOP).toBool();
        m_saveState = file.value(SettingsKey::SaveState).toBool();
        m_journal = journal;
        const bool comma = file.value(SettingsKey::ExportSeparator).toString() == QLatin1String(",");
        m_exportSeparator = comma ? CsvTable::Comma : CsvTable::Semicolon;
        // Cleared first, so a name removed from the file does not survive a reload.
        m_socketNames.clear();
        // Socket names are typed into the file by hand, in UTF-8 as the desktop's editors save it;
        // Qt's own escapes still read the same.
        QSettings named(fileName(), QSettings::IniFormat);
        // The codec holds for a whole QSettings object and must be set before data is read from
        // it, hence a second object here.
        named.setIniCodec("UTF-8");
        named.beginGroup(SettingsKey::SocketNames);
        const QStringList ports = named.childKeys();
        for (const QString &port : ports) {
            const QString name = named.value(port).toString().trimmed();
            if (!name.isEmpty())
                m_socketNames.insert(port, name);
        }
    }
    emit changed();
}
