#ifndef BATCHCHECK_H
#define BATCHCHECK_H

#include <QString>
#include <QStringList>

class Journal;
class ValuesTable;

// Whether a values table may start under its file name. The journal knows a table by its content, so a table
// edited under the name its rows were written from would be a new batch with every row free again: such a
// table is refused, saying which rows changed and how much of the earlier batch is written, unless the
// operator asked to start it as a new batch.
class BatchCheck
{
public:
    BatchCheck(Journal *journal, const ValuesTable *table);

    // Keeps the table's rows in the journal, unless it is refused; false with the problem, in the operator's
    // words. newBatch: a changed table starts as a new batch all the same.
    bool admit(bool newBatch, QString *problem);

    // Whether problem is this check's refusal, which a start as a new batch overcomes.
    static bool isRefusal(const QString &problem);
    // The rows by number whose digests differ (digests as ValuesTable::rowDigests() gives them: the header
    // first), in the operator's words: "изменена строка 10; добавлены строки 21, 22"; a changed header
    // changes them all.
    static QString differences(const QStringList &before, const QStringList &after);

private:
    Journal *journal;
    const ValuesTable *table;
};

#endif // BATCHCHECK_H
