// The journal tab's search: which entries a filter keeps, and the limit that keeps a long journal quick.
#include <QtTest>

#include "files/journalquery.h"

namespace {

// Builds the one entry shape both tests use; only the serial number and the key vary. The filter
// rows in matches_data() are written against the fixed values here, so changing the date, host,
// model or result changes which rows should match.
JournalEntry entry(const QString &serial, const QString &key = QString())
{
    JournalEntry made;
    made.time = QDateTime(QDate(2026, 12, 10), QTime(14, 30));
    made.host = QStringLiteral("line-1");
    made.model = QStringLiteral("KVG100");
    made.result = QString::fromUtf8(JournalResult::Written);
    // The name=value pairs are joined by "; ", and newestFirstWithinLimit() cuts the serial number
    // back out by these separators.
    made.modem = QStringLiteral("Серийный номер=%1; IMEI=350000000000001").arg(serial);
    made.key = key;
    return made;
}

} // namespace

// QtTest keeps table cells as QVariant, so addColumn() and QFETCH need the filter registered as a
// metatype.
Q_DECLARE_METATYPE(JournalFilter)

class tst_JournalQuery : public QObject
{
    Q_OBJECT

private slots:
    void matches_data();
    void matches();
    void newestFirstWithinLimit();
};

void tst_JournalQuery::matches_data()
{
    QTest::addColumn<JournalFilter>("filter");
    QTest::addColumn<bool>("kept");
    // Starts each row from a default filter, so a row tests just the criterion its lambda sets.
    const auto with = [](const std::function<void(JournalFilter &)> &set) {
        JournalFilter filter;
        set(filter);
        return filter;
    };
    QTest::newRow("no filter") << JournalFilter() << true;
    QTest::newRow("serial") << with([](JournalFilter &f) { f.text = QStringLiteral("SN-0042"); }) << true;
    QTest::newRow("part of the serial, other case") << with([](JournalFilter &f) { f.text = QStringLiteral("sn-004"); })
                                                    << true;
    QTest::newRow("another serial") << with([](JournalFilter &f) { f.text = QStringLiteral("SN-0043"); }) << false;
    // The word stands before the '=' in the entry's modem text, so a plain search of the whole
    // text would wrongly keep the entry.
    QTest::newRow("a value's name is not searched")
            << with([](JournalFilter &f) { f.text = QStringLiteral("Серийный"); }) << false;
    QTest::newRow("table key") << with([](JournalFilter &f) { f.text = QStringLiteral("ROW-7"); }) << true;
    QTest::newRow("first day") << with([](JournalFilter &f) { f.from = QDate(2026, 12, 10); }) << true;
    QTest::newRow("after its day") << with([](JournalFilter &f) { f.from = QDate(2026, 12, 11); }) << false;
    // The entry is from 14:30 that day, so the upper bound has to take in the whole day, not stop
    // at its midnight.
    QTest::newRow("last day") << with([](JournalFilter &f) { f.to = QDate(2026, 12, 10); }) << true;
    QTest::newRow("before its day") << with([](JournalFilter &f) { f.to = QDate(2026, 12, 9); }) << false;
    QTest::newRow("model") << with([](JournalFilter &f) { f.model = QStringLiteral("KVG100"); }) << true;
    QTest::newRow("other model") << with([](JournalFilter &f) { f.model = QStringLiteral("KVS1"); }) << false;
    QTest::newRow("host") << with([](JournalFilter &f) { f.host = QStringLiteral("line-1"); }) << true;
    QTest::newRow("other host") << with([](JournalFilter &f) { f.host = QStringLiteral("line-2"); }) << false;
    QTest::newRow("result") << with([](JournalFilter &f) { f.result = QString::fromUtf8(JournalResult::Written); })
                            << true;
    QTest::newRow("other result") << with([](JournalFilter &f) { f.result = QString::fromUtf8(JournalResult::Failed); })
                                  << false;
}

void tst_JournalQuery::matches()
{
    QFETCH(JournalFilter, filter);
    QFETCH(bool, kept);
    QCOMPARE(JournalQuery::matches(entry(QStringLiteral("SN-0042"), QStringLiteral("ROW-7")), filter), kept);
}

// From a journal file: the newest first, the limit kept and said.
void tst_JournalQuery::newestFirstWithinLimit()
{
    // Declared before the journal, so it is destroyed after it and the folder outlives the object
    // using the file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Journal journal(dir.filePath(QStringLiteral("journal.sqlite")));
    QString error;
    const QDateTime start = QDateTime::currentDateTime().addDays(-1);
    for (int i = 1; i <= 30; ++i) {
        JournalEntry made = entry(QStringLiteral("SN-%1").arg(i, 4, 10, QLatin1Char('0')));
        // Replaces the fixed time: entries lie a minute apart, so their order by time is
        // unambiguous and SN-0030 is the newest.
        made.time = start.addSecs(i * 60);
        QVERIFY2(journal.add(made, &error) > 0, qPrintable(error));
    }
    JournalFilter filter;
    // Part of all thirty serial numbers, so only the limit of 5 shortens the result.
    filter.text = QStringLiteral("SN-00");
    filter.limit = 5;
    bool more = false;
    const QList<JournalEntry> found = JournalQuery::find(&journal, filter, &more, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(more);
    QStringList serials;
    // From "…=SN-0030; IMEI=…" the first section keeps what follows the first '=', the second what
    // precedes the ';', leaving "SN-0030".
    for (const JournalEntry &one : found)
        serials << one.modem.section(QLatin1Char('='), 1).section(QLatin1Char(';'), 0, 0);
    QCOMPARE(serials, QStringList({"SN-0030", "SN-0029", "SN-0028", "SN-0027", "SN-0026"}));
    // One match is under the limit, and since the flag is still true from the last search, find()
    // itself must reset it.
    filter.text = QStringLiteral("SN-0007");
    QCOMPARE(JournalQuery::find(&journal, filter, &more, &error).size(), 1);
    QVERIFY(!more);
}

QTEST_GUILESS_MAIN(tst_JournalQuery)
#include "tst_journalquery.moc"
