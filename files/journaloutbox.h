#ifndef JOURNALOUTBOX_H
#define JOURNALOUTBOX_H

#include <QList>
#include <QString>
#include <QStringList>

#include "journal.h"

// A result the journal did not take when it came: the entry, its result and the claim it ends.
struct JournalOutboxItem
{
    qint64 entry = -1;
    QString result;
    QString error;
    JournalClaim claim;
    QString place;           // the modem it belongs to, for the operator
    QString file;            // where it is kept; set by items()
};

// Results waiting for a journal that did not answer, a file each in a folder of the workspace, readable by
// its owner alone. Each item belongs to one journal address; several journals may share the folder.
class JournalOutbox
{
public:
    static constexpr char FolderName[] = "journal-outbox";

    JournalOutbox(const QString &folder, const QString &journalAddress);

    QString folder() const { return m_folder; }
    // Keeps item until it is delivered; false with the reason.
    bool keep(const JournalOutboxItem &item, QString *error);
    // The items of this journal, oldest first.
    QList<JournalOutboxItem> items() const;
    void remove(const JournalOutboxItem &item);
    // The claims those items still hold.
    QStringList tokens() const;
    // The addresses of the other journals whose results wait in the folder.
    QStringList otherJournals() const;

private:
    QString m_folder;
    QString m_address;
    QString m_prefix;        // the journal's part of the file names
};

#endif // JOURNALOUTBOX_H
