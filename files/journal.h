#ifndef JOURNAL_H
#define JOURNAL_H

#include <atomic>
#include <functional>

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "journaladdress.h"

class QSqlDatabase;

// One write (or refused write) as the journal keeps it.
struct JournalEntry
{
    qint64 id = -1;
    QDateTime time;          // local time the write began
    QString host;            // the station's host name
    QString user;            // the user the program runs as
    QString source;          // who wrote: JournalSource::Window, Companion or Station
    QString place;           // the modem's bus place, "usb:BBB:DDD"; empty when not known
    QString port;            // the hub socket it was plugged in, "1-2.3"; empty when not known
    QString portName;        // that socket's name in the settings; empty when none
    QString model;           // model id
    QString modem;           // the modem's read-only values, "name=value" joined by "; "
    QString changes;         // each changed parameter, "name: old → new", one per line; secrets as ***
    QString backup;          // the backup file made before the write; empty when none
    QString result;          // JournalResult::...
    QString error;           // why it failed or was refused; empty when written
    QString table;           // the values table's file name; empty when none
    int row = -1;            // the table row used (1 = first row under the header); -1 when none
    QString key;             // the table key value the modem had; empty when none
    QString batch;           // the values table's content hash (ValuesTable::batchId()); empty when none
    qint64 pid = 0;          // the process that wrote; 0 when not known
    QString conflict;        // when the same row went into two modems: both named; empty otherwise (read only)
};

// A row of a values table held by one station while its modem is written.
struct JournalClaim
{
    QString batch;
    int row = -1;            // 1 = first row under the header; -1: no claim
    QString key;             // the key value it was claimed for; empty for rows handed out in order
    QString modem;           // the modem it was claimed for: its read-only values, and its socket
    QString port;
    QString token;           // this claim's own mark: a claim released and taken again is another's
    bool reuse = false;      // claimed to write a written row again (not kept in the journal)
    QString host;            // who holds it, and since when
    qint64 pid = 0;
    QDateTime since;
    bool isValid() const { return row > 0; }
};

// UTF-8 texts: QString takes them as UTF-8.
namespace JournalSource {
constexpr char Window[] = "окно";
constexpr char Companion[] = "setupdevice-tool";
constexpr char Station[] = "станция";
} // namespace JournalSource

namespace JournalResult {
// Recorded before the flasher runs; a row left so means the program ended mid-write.
constexpr char Started[] = "начата";
constexpr char Written[] = "записан";
constexpr char Failed[] = "ошибка";
constexpr char Refused[] = "отказ";
// A started entry whose program died: the modem may be half written.
constexpr char Interrupted[] = "прервана";
// Written, but its row had gone into another modem meanwhile.
constexpr char Conflict[] = "конфликт";
} // namespace JournalResult

// The journal of every write: an SQLite file (QSQLITE) or a shared PostgreSQL database (QPSQL).
// Safe to use from several threads: each thread gets a connection of its own.
class Journal
{
public:
    // A claim whose station died is given back after this long, in seconds.
    static constexpr int ClaimTimeoutS = 600;
    enum ClaimStatus {
        Claimed,       // the row is this station's now
        Held,          // another station holds it (detail says which)
        Taken,         // written already
        Exhausted,     // no row is left of the batch
        Unavailable,   // the database did not answer (detail says why)
    };

    // address: empty for journal.sqlite in the working directory; a file path for another SQLite file;
    // "postgresql://user@host[:port]/database" for a PostgreSQL server (the password, if any, from
    // ~/.pgpass or PGPASSWORD: one written in the address is refused, it would be kept in the clear).
    explicit Journal(const QString &address = QString());
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    QString address() const { return m_address; }
    // What the user is shown: the SQLite file's absolute path, or the address of the server.
    QString displayName() const;

    // Opens the journal, creating its schema on first use; false with the reason.
    bool open(QString *error);
    // Records a write about to start (its result usually Started); the entry's id, or -1 with the reason.
    qint64 add(const JournalEntry &entry, QString *error);
    // Sets the result and error text of an entry added before.
    bool finish(qint64 id, const QString &result, const QString &errorText, QString *error);
    // Entries from since on (any time when invalid), of one model (any when empty), oldest first.
    QList<JournalEntry> entries(const QDateTime &since, const QString &model, QString *error);
    // The rows of a batch that went into a modem that was written, and the keys they had.
    QSet<int> writtenRows(const QString &batch, QString *error);
    QSet<QString> writtenKeys(const QString &batch, QString *error);

    // Records a values table, by its content, with the file name it came under (the first one kept).
    bool addBatch(const QString &batch, const QString &fileName, int rowCount, QString *error);
    // Claims row of batch for a modem whose key value is key (the modem and port the caller set in claim are
    // kept with it): refused while another claim on it stands (holder then says whose), and once it was
    // written unless reuse. A claim not renewed for the time-out is taken over, unless its entry is still
    // started: that write may have reached its modem, or its result may still be on its way.
    ClaimStatus claim(const QString &batch, int row, const QString &key, bool reuse, JournalClaim *claim,
                      QString *detail, JournalClaim *holder = nullptr);
    // Claims the lowest row of batch (rowCount rows) that was neither written nor is claimed.
    ClaimStatus claimNext(const QString &batch, int rowCount, JournalClaim *claim, QString *detail);
    // Renews the claims with these tokens, so that their time-out counts from now.
    bool renewClaims(const QStringList &tokens, QString *error);
    // Sets an entry's result (only one started or interrupted) and ends its claim, if any, in one transaction:
    // the row stays taken when written, and goes back to the others otherwise. A row written while another
    // entry had it written already is a conflict: the result is JournalResult::Conflict, both entries are
    // marked, and conflict names both modems.
    bool finishClaim(qint64 id, const QString &result, const QString &errorText, const JournalClaim &claim,
                     QString *error, QString *conflict = nullptr);
    // Ends a claim nothing was written under.
    bool releaseClaim(const JournalClaim &claim, QString *error);
    // Gives back the claims not renewed for the time-out, or, with rowOrKey, the claims of that row number or
    // key value in the batches whose id starts with batchPrefix, whatever their age. An entry still started
    // under such a claim is closed as interrupted. The claims released.
    QList<JournalClaim> releaseClaims(const QString &batchPrefix, const QString &rowOrKey, QString *error);
    // Closes the started entries of source on this host whose process is gone as interrupted, and gives back
    // their claims. The entries closed.
    QList<JournalEntry> closeInterrupted(const QString &source, QString *error);
    // The first entry of batch written into a modem, with row (when > 0) or into the modem named by modem
    // (when not empty); id -1 when none.
    JournalEntry writtenEntry(const QString &batch, int row, const QString &modem, QString *error);
    // The claim time-out in use, in seconds; tests shorten it.
    void setClaimTimeout(int seconds) { claimTimeoutS = seconds; }

    // The host and user the program runs as, for new entries.
    static QString hostName();
    static QString userName();

private:
    // Runs work on this thread's connection; a connection the server dropped is opened anew and work run
    // once more. False with error set when the journal did not open, or with work's reason otherwise.
    bool attempt(const std::function<bool(QSqlDatabase, QString *)> &work, QString *error, QString *reason);
    ClaimStatus claimIn(QSqlDatabase db, const QString &batch, int row, const QString &key, bool reuse,
                        JournalClaim *claim, QString *detail, JournalClaim *holder);
    // "SELECT id, <columnList()>, conflict FROM journal", for entriesOf().
    static QString selectEntries();
    static QList<JournalEntry> entriesOf(const QList<QVariantList> &rows);
    // A modem as a conflict names it, from "id, <ModemColumns>".
    static QString modemText(const QVariantList &row);
    // A claim from "<ClaimColumns>".
    static JournalClaim claimOf(const QVariantList &row);
    // Closes the started entries under claims as interrupted (why says how) and drops the claims.
    static bool closeClaimed(QSqlDatabase db, const QList<JournalClaim> &claims, const QString &why, QString *reason);
    QString staleBefore() const;
    // Why a claim got no answer: the journal not opened (error), or the statement refused (reason).
    QString unanswered(const QString &error, const QString &reason) const;
    // The values of column in the entries of batch that were written.
    QVariantList writtenValues(const QString &column, const QString &batch, QString *error);
    // This thread's connection name, the connection opened (and the schema made) on first use.
    QString connection(QString *error);

    QString m_address;
    QMutex mutex;
    QStringList connections;
    bool schemaReady = false;
    std::atomic<int> claimTimeoutS{ClaimTimeoutS};

    // What the address names, worked out once: the working directory may change later.
    const JournalAddress target;

public:
    // A batch that rows were written from, as the journal knows it.
    struct WrittenBatch
    {
        QString batch;           // empty: none
        int rowCount = 0;
        int written = 0;         // its rows written into modems
        int claimed = 0;         // its rows being written now
        QDateTime since;         // its first write (or claim, when none was written)
        QStringList digests;     // each row's digest at its number, the header's at 0; empty when not kept
        bool isValid() const { return !batch.isEmpty(); }
    };
    // Keeps each row of batch by its digest (ValuesTable::rowDigests(): hex, the header first), once: nothing
    // when the batch's rows are there already. One transaction, the rows sent many to a statement.
    bool addBatchRows(const QString &batch, const QStringList &digests, QString *error);
    // The batch last recorded under fileName that has rows written or claimed; invalid when none. Its digests
    // are read only when it is not batch, the one about to start.
    WrittenBatch lastWrittenBatch(const QString &fileName, const QString &batch, QString *error);
};

#endif // JOURNAL_H
