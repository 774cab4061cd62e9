/*
 * Checks the sentence BatchCheck::differences gives for an earlier and a later table, each passed
 * as a list of row digests. The data rows build both lists from made-up digests, alter some of
 * them, and compare the whole text, singular and plural wording included.
 */
#include <QtTest>

#include "link/batchcheck.h"

namespace {

// Digests as the journal keeps them: the header's at 0, then each row's, told apart by their text.
QStringList digests(const QString &header, int rows)
{
    // With the header at index 0, a list index is also the row number, so {10} below means row 10.
    QStringList list{header};
    for (int row = 1; row <= rows; ++row)
        list << QStringLiteral("row %1").arg(row);
    return list;
}

// Takes the list by value, so the shared list of twenty rows stays unedited.
QStringList changed(QStringList list, const QList<int> &rows)
{
    for (int row : rows)
        list[row] += QStringLiteral(" edited");
    return list;
}

} // namespace

class tst_BatchCheck : public QObject
{
    Q_OBJECT

private slots:
    void differences_data();
    void differences();
};

void tst_BatchCheck::differences_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("told");

    const QStringList twenty = digests(QStringLiteral("APN"), 20);
    QTest::newRow("one cell of a row") << twenty << changed(twenty, {10}) << QString::fromUtf8("изменена строка 10");
    // Rows 2 and 5 differ; 21 and 22 exist only in the later list.
    QTest::newRow("rows added and changed")
        << twenty << changed(digests(QStringLiteral("APN"), 22), {2, 5})
        << QString::fromUtf8("изменены строки 2, 5; добавлены строки 21, 22");
    QTest::newRow("a row removed") << twenty << digests(QStringLiteral("APN"), 19)
                                   << QString::fromUtf8("удалена строка 20");
    // Thirteen rows differ: ten are named, and 11, 12 and 20 make up the final 3.
    QTest::newRow("ten named, the rest counted")
        << twenty << changed(twenty, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20})
        << QString::fromUtf8("изменены строки 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 и ещё 3");
    // The row digests are equal here; the header alone makes every row count as changed.
    QTest::newRow("the header") << twenty << digests(QStringLiteral("APN;Port"), 20)
                                << QString::fromUtf8("изменён заголовок (названия столбцов), а с ним все строки");
    QTest::newRow("rows of the earlier table not kept")
        << QStringList() << twenty
        << QString::fromUtf8("какие строки изменились, не сказать: прежняя таблица внесена в журнал без своих строк");
}

void tst_BatchCheck::differences()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, told);
    QCOMPARE(BatchCheck::differences(before, after), told);
}

QTEST_GUILESS_MAIN(tst_BatchCheck)
#include "tst_batchcheck.moc"
