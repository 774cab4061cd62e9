#ifndef STATIONPLAN_H
#define STATIONPLAN_H

#include <atomic>

#include <QHash>
#include <QMutex>
#include <QScopedPointer>
#include <QSet>
#include <QStringList>

#include "station.h"

class Device;
class Journal;
class ValuesTable;

// What the runs of one station share: the setup, the table, the journal and which rows are taken.
// Every member function may be called from any run's thread.
class StationPlan
{
public:
    StationPlan();
    ~StationPlan();
    StationPlan(const StationPlan &) = delete;
    StationPlan &operator=(const StationPlan &) = delete;

    bool prepare(const StationSetup &setup, QStringList *problems);

    const StationSetup &setup() const { return m_setup; }
    QString modelId() const { return m_modelId; }
    QStringList fileValues() const { return m_fileValues; }
    const ValuesTable *table() const { return m_table.data(); }
    Journal *journal() const { return m_journal.data(); }
    // The table's key column, or the model's first read-only parameter: what names a modem.
    QString keyName() const { return m_keyName; }

    // Whether modems with these USB ids are served, and the chip to read them as.
    bool watches(const QString &usbKey) const { return chips.contains(usbKey); }
    QString chipFor(const QString &usbKey) const { return chips.value(usbKey); }

    // The table row for a modem whose key value is key, reserved until released; -1 with refusal set when
    // it gets none, or when there is no table (refusal empty then).
    int claimRow(const QString &key, QString *refusal);
    void releaseRow(int row, bool written);

    std::atomic<bool> stopping{false};

private:
    StationSetup m_setup;
    QString m_modelId;
    QStringList m_fileValues;
    QString m_keyName;
    QScopedPointer<ValuesTable> m_table;
    QScopedPointer<Journal> m_journal;
    QHash<QString, QString> chips;
    QMutex mutex;
    // Rows held by runs in progress.
    QSet<int> reserved;
    // Rows handed out in order: the next one, and those given back by a failed run.
    int nextRow = 0;
    QList<int> returned;
};

#endif // STATIONPLAN_H
