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
};

// A row of a values table held by one station while its modem is written.
struct JournalClaim
{
    QString batch;
    int row = -1;            // 1 = first row under the header; -1: no claim
    QString key;             // the key value it was claimed for; empty for rows handed out in order
    QString token;           // this claim's own mark: a claim released and taken again is another's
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
    // Claims row of batch for a modem whose key value is key: refused while another claim on it stands, and
    // once it was written unless reuse. A claim older than the time-out is taken over.
    ClaimStatus claim(const QString &batch, int row, const QString &key, bool reuse, JournalClaim *claim,
                      QString *detail);
    // Claims the lowest row of batch (rowCount rows) that was neither written nor is claimed.
    ClaimStatus claimNext(const QString &batch, int rowCount, JournalClaim *claim, QString *detail);
    // Sets an entry's result (only one still started) and ends its claim, if any, in one transaction: the row
    // stays taken when written, and goes back to the others otherwise.
    bool finishClaim(qint64 id, const QString &result, const QString &errorText, const JournalClaim &claim,
                     QString *error);
    // Ends a claim nothing was written under.
    bool releaseClaim(const JournalClaim &claim, QString *error);
    // Gives back the claims older than the time-out, or, with rowOrKey, the claims of that row number or key
    // value in the batches whose id starts with batchPrefix, whatever their age. The claims released.
    QList<JournalClaim> releaseClaims(const QString &batchPrefix, const QString &rowOrKey, QString *error);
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
                        JournalClaim *claim, QString *detail);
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
};

#endif // JOURNAL_H
