/*
 * Compares a values table with the batch last written under the same file name, then either puts
 * its rows in the journal or refuses it. admit() asks the journal first, builds the refusal from
 * differences() and the row lists, and adds the rows only once nothing stands against the start,
 * so a refused table leaves none in the journal. The closing words shared by the refusal text and
 * isRefusal() let a caller tell a changed table from a journal failure.
 */
#include "batchcheck.h"

#include <QDebug>

#include "files/journal.h"
#include "files/valuestable.h"

namespace {

// How many row numbers a text names; the rest are counted.
const int NamedRows = 10;
// How many hex digits of a batch id name it to the operator.
const int ShownBatchDigits = 12;
// The end of every refusal: how to start the table all the same.
const char StartAnyway[] = "чтобы всё же начать её новой партией, нужен --new-batch";

QString rowList(const QList<int> &rows)
{
    QStringList named;
    for (int i = 0; i < rows.size() && i < NamedRows; ++i)
        named << QString::number(rows.at(i));
    QString text = named.join(QLatin1String(", "));
    // For 12 rows the text gives the first 10 numbers and then "и ещё 2".
    if (rows.size() > NamedRows)
        text += QString::fromUtf8(" и ещё %1").arg(rows.size() - NamedRows);
    return text;
}

// "изменена строка 3", "изменены строки 3, 5"; empty for no rows.
QString rowsDone(const QList<int> &rows, const char *one, const char *many)
{
    if (rows.isEmpty())
        return QString();
    return QString::fromUtf8(rows.size() == 1 ? one : many) + QLatin1Char(' ') + rowList(rows);
}

} // namespace

BatchCheck::BatchCheck(Journal *journal, const ValuesTable *table)
    : journal(journal)
    , table(table)
{
}

bool BatchCheck::admit(bool newBatch, QString *problem)
{
    QString error;
    const Journal::WrittenBatch last = journal->lastWrittenBatch(table->fileName(), table->batchId(), &error);
    // Without the journal's answer a changed table could not be told from an unchanged one, so the
    // start ends here even when newBatch is set.
    if (!error.isEmpty()) {
        *problem = QString::fromUtf8("журнал записей: %1").arg(error);
        return false;
    }
    const QStringList digests = table->rowDigests();
    // A name with no written batch, or a table whose id is still the same, goes straight on to
    // addBatchRows().
    const bool changed = last.isValid() && last.batch != table->batchId();
    if (changed) {
        QString written = QString::fromUtf8("по прежней таблице (партия %1, строк: %2) записано строк: %3")
                                  .arg(last.batch.left(ShownBatchDigits))
                                  .arg(last.rowCount)
                                  .arg(last.written);
        if (last.claimed > 0)
            written += QString::fromUtf8(", пишутся сейчас: %1").arg(last.claimed);
        if (last.since.isValid())
            written += QString::fromUtf8(" с %1").arg(last.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        const QString text = QString::fromUtf8("%1: таблица изменилась после того, как по ней записывали модемы: %2; %3; "
                                               "изменённая таблица — новая партия, и все её строки, в том числе уже "
                                               "записанные в модемы, раздаются заново; %4")
                                     .arg(table->fileName(), differences(last.digests, digests), written,
                                          QString::fromUtf8(StartAnyway));
        // The same text serves both ways: returned as the refusal, or logged when the operator has
        // already chosen a new batch.
        if (!newBatch) {
            *problem = text;
            return false;
        }
        // The operator's choice, kept where whoever looks into a doubled row later finds it.
        qWarning().noquote() << QString::fromUtf8("%1: начата новой партией %2 (--new-batch): %3")
                                        .arg(table->fileName(), table->batchId().left(ShownBatchDigits), text);
    }
    if (!journal->addBatchRows(table->batchId(), digests, &error)) {
        *problem = QString::fromUtf8("журнал записей: %1").arg(error);
        return false;
    }
    return true;
}

bool BatchCheck::isRefusal(const QString &problem)
{
    // Matches the ending alone, so admit() must keep StartAnyway as the last part of its text.
    return problem.endsWith(QString::fromUtf8(StartAnyway));
}

QString BatchCheck::differences(const QStringList &before, const QStringList &after)
{
    // This test comes first because the header comparison below calls before.first(), which needs
    // a non-empty list.
    if (before.isEmpty())
        return QString::fromUtf8("какие строки изменились, не сказать: прежняя таблица внесена в журнал без своих строк");
    if (after.isEmpty() || before.first() != after.first())
        return QString::fromUtf8("изменён заголовок (названия столбцов), а с ним все строки");
    QList<int> changed;
    QList<int> added;
    QList<int> removed;
    // Entry 0 is the header, so an index is also the row's number. Rows are compared by place, not
    // searched for: with a, b before and x, a, b after, rows 1 and 2 count as changed and row 3 as
    // added, although only x is new.
    for (int row = 1; row < qMax(before.size(), after.size()); ++row) {
        if (row >= before.size())
            added << row;
        else if (row >= after.size())
            removed << row;
        else if (before.at(row) != after.at(row))
            changed << row;
    }
    QStringList parts;
    for (const QString &part : {rowsDone(changed, "изменена строка", "изменены строки"),
                                rowsDone(added, "добавлена строка", "добавлены строки"),
                                rowsDone(removed, "удалена строка", "удалены строки")}) {
        if (!part.isEmpty())
            parts << part;
    }
    // The same rows in the same places, told apart by their content all the same: nothing to name.
    if (parts.isEmpty())
        return QString::fromUtf8("строки на своих местах те же, но содержимое иное");
    return parts.join(QLatin1String("; "));
}
