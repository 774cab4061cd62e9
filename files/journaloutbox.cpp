/*
 * Keeps undelivered journal results as JSON files, one per entry, until the caller removes them.
 * keep writes a file, items reads back those whose stored address equals this journal's, and
 * remove deletes the file that items noted in the item. Nothing is cached: items, tokens and
 * otherJournals read the folder anew at each call, so objects sharing a folder see each other's
 * files.
 */
#include "journaloutbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "ownerfolder.h"

namespace {

const QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const char Suffix[] = ".json";

} // namespace

JournalOutbox::JournalOutbox(const QString &folder, const QString &journalAddress)
    : m_folder(folder), m_address(journalAddress)
{
    // Twelve hex digits, 48 bits of the hash, fit any file name, which an address with slashes
    // does not. Another length or hash would hide the files already waiting, as items looks for
    // this prefix.
    m_prefix = QString::fromLatin1(
            QCryptographicHash::hash(journalAddress.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

bool JournalOutbox::keep(const JournalOutboxItem &item, QString *error)
{
    // Results name modems and their keys.
    if (const int code = makeOwnerOnlyFolder(QFile::encodeName(m_folder))) {
        *error = QStringLiteral("%1: папка не создана: %2").arg(m_folder, qt_error_string(code));
        return false;
    }
    // The entry number is stored as text because a JSON number read as a double is exact only up
    // to 2^53: 9007199254740993 would come back as 9007199254740992.
    QJsonObject object{
        {QStringLiteral("journal"), m_address},
        {QStringLiteral("entry"), QString::number(item.entry)},
        {QStringLiteral("result"), item.result},
        {QStringLiteral("error"), item.error},
        {QStringLiteral("batch"), item.claim.batch},
        {QStringLiteral("row"), item.claim.row},
        {QStringLiteral("key"), item.claim.key},
        {QStringLiteral("token"), item.claim.token},
        {QStringLiteral("reuse"), item.claim.reuse},
        {QStringLiteral("modem"), item.claim.modem},
        {QStringLiteral("port"), item.claim.port},
        {QStringLiteral("place"), item.place},
    };
    // One entry has one name, so keeping it again replaces its earlier file instead of adding a
    // second.
    const QString name = QStringLiteral("%1/%2-%3%4").arg(m_folder, m_prefix).arg(item.entry).arg(QLatin1String(Suffix));
    QSaveFile file(name);
    // QSaveFile writes to a temporary file and renames it in commit, so a failure at any step
    // leaves an earlier file of this name as it was, and items finds no half-written result. The
    // permissions are narrowed before the content goes in.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(OwnerOnly)
            || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("%1: не сохранён: %2").arg(name, file.errorString());
        return false;
    }
    return true;
}

QList<JournalOutboxItem> JournalOutbox::items() const
{
    QList<JournalOutboxItem> list;
    const QDir dir(m_folder);
    // QDir::Time alone puts the newest first, hence Reversed. It goes by the last modification, so
    // a result kept again moves to the end.
    const QStringList names = dir.entryList({m_prefix + QStringLiteral("-*") + QLatin1String(Suffix)}, QDir::Files,
                                            QDir::Time | QDir::Reversed);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened is left out of the list but stays in the folder.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        // Another journal whose name shares the prefix keeps its own.
        if (object.value(QStringLiteral("journal")).toString() != m_address)
            continue;
        JournalOutboxItem item;
        item.entry = object.value(QStringLiteral("entry")).toString().toLongLong();
        item.result = object.value(QStringLiteral("result")).toString();
        item.error = object.value(QStringLiteral("error")).toString();
        item.claim.batch = object.value(QStringLiteral("batch")).toString();
        // A file without a row gives -1, not the 0 that toInt would return by default.
        item.claim.row = object.value(QStringLiteral("row")).toInt(-1);
        item.claim.key = object.value(QStringLiteral("key")).toString();
        item.claim.token = object.value(QStringLiteral("token")).toString();
        item.claim.reuse = object.value(QStringLiteral("reuse")).toBool();
        item.claim.modem = object.value(QStringLiteral("modem")).toString();
        item.claim.port = object.value(QStringLiteral("port")).toString();
        item.place = object.value(QStringLiteral("place")).toString();
        item.file = file.fileName();
        list.append(item);
    }
    return list;
}

QStringList JournalOutbox::tokens() const
{
    QStringList list;
    for (const JournalOutboxItem &item : items()) {
        if (item.claim.isValid())
            list << item.claim.token;
    }
    return list;
}

QStringList JournalOutbox::otherJournals() const
{
    QStringList addresses;
    const QDir dir(m_folder);
    // The hash in a name cannot be turned back into an address, so every JSON file is opened for
    // the address inside. A journal with several results is listed once.
    for (const QString &name : dir.entryList({QStringLiteral("*") + QLatin1String(Suffix)}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString address = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("journal")).toString();
        if (address != m_address && !addresses.contains(address))
            addresses << address;
    }
    return addresses;
}

void JournalOutbox::remove(const JournalOutboxItem &item)
{
    // An item that did not come from items has no path, and removing it does nothing.
    if (!item.file.isEmpty())
        QFile::remove(item.file);
}
