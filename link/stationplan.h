#ifndef STATIONPLAN_H
#define STATIONPLAN_H

#include <atomic>

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QScopedPointer>
#include <QSet>
#include <QStringList>

#include "station.h"
#include "files/journal.h"

class Device;
class JournalOutbox;
class ModelCatalog;
class ValuesTable;

// What the runs of one station share: the setup, the table and the journal, which hands out the rows.
// Every member function may be called from any run's thread.
class StationPlan
{
public:
    StationPlan();
    ~StationPlan();
    StationPlan(const StationPlan &) = delete;
    StationPlan &operator=(const StationPlan &) = delete;

    bool prepare(const StationSetup &setup, QStringList *problems);
    // What prepare() did that the operator must know: results delivered to other journals, and entries of
    // this host's dead stations closed as interrupted, each naming its modem.
    QStringList notices() const { return m_notices; }
    // The conflicts among them: results delivered at the start whose rows had gone into other modems.
    QStringList conflictsAtStart() const { return m_conflicts; }

    const StationSetup &setup() const { return m_setup; }
    QString modelId() const { return m_modelId; }
    QStringList fileValues() const { return m_fileValues; }
    const ValuesTable *table() const { return m_table.data(); }
    Journal *journal() const { return m_journal.data(); }
    // The description file's bytes, read once: each run parses them again, quietly.
    QByteArray description() const { return m_description; }
    // The table's key column, or the model's first read-only parameter: what names a modem.
    QString keyName() const { return m_keyName; }

    // Whether modems with these USB ids are served, and the chip to read them as.
    bool watches(const QString &usbKey) const { return chips.contains(usbKey); }
    QString chipFor(const QString &usbKey) const { return chips.value(usbKey); }

    // Why a modem already holds a written row of this batch (unless reuse): its read-only values modem (the
    // key among them not blank) name a written entry, or its image holds a written row's values; empty when
    // it does not. model: the run's own, not changed.
    QString writtenBefore(const QString &key, const QString &modem, const QByteArray &image, const Device *model);
    // The table row (from 0) for a modem whose key value is key, claimed in the journal until released or
    // finished (claim's modem and port, set by the caller, go with it); -1 with refusal set when it gets
    // none, or when there is no table (refusal empty then).
    int claimRow(const QString &key, JournalClaim *claim, QString *refusal);
    // Gives back a row nothing was written under.
    void releaseRow(const JournalClaim &claim);
    // Sets the entry's result and ends its claim. When the journal does not take it, the result is kept in
    // the outbox (kept true) for a later delivery; false then, with error saying why.
    bool finishEntry(qint64 entry, const QString &result, const QString &errorText, const JournalClaim &claim,
                     const QString &place, bool *kept, QString *error, QString *conflict);
    // Hands the kept results to the journal as far as it takes them; how many stay. Conflicts they met are
    // added to conflicts.
    int deliver(QStringList *conflicts = nullptr);
    // Renews the claims of the runs in progress and of the results kept; false when the journal did not answer.
    bool renew();
    // Results kept and not delivered yet.
    int undelivered() const { return pending; }
    QString outboxFolder() const;

    std::atomic<bool> stopping{false};

private:
    // Renews claim while its run holds it.
    void hold(const JournalClaim &claim);
    // Results an earlier run kept for other journals, delivered to them.
    void deliverElsewhere();
    void closeInterrupted();
    // The table row (from 0) whose values image holds in the table's columns; -1 when none.
    int rowHolding(const QByteArray &image);

    StationSetup m_setup;
    QString m_modelId;
    QStringList m_fileValues;
    QString m_keyName;
    QByteArray m_description;
    QScopedPointer<ValuesTable> m_table;
    QScopedPointer<Journal> m_journal;
    QScopedPointer<JournalOutbox> outbox;
    QHash<QString, QString> chips;
    QStringList m_notices;
    QStringList m_conflicts;
    // One delivery at a time: an item is delivered once.
    QMutex delivery;
    std::atomic<int> pending{0};
    // The claims the runs hold now, renewed while they run.
    QMutex held;
    QSet<QString> heldTokens;
    // The model the table's rows are laid on to find the row an image holds, and each row's values.
    QMutex rowsLock;
    QScopedPointer<ModelCatalog> catalog;
    Device *rowModel = nullptr;
    QHash<QString, int> rowByValues;
};

#endif // STATIONPLAN_H
