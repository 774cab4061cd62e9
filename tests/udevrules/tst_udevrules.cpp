/*
 * Checks that the built udev rules file and the dfuTargets table agree in both directions. The
 * file's active lines are loaded once, before the tests, and then compared with the text that
 * ruleFor builds from a chip's ids. The match is on the exact line, so a change in the rule's
 * wording must be made in ruleFor too.
 */
#include <QtTest>

#include <QRegularExpression>

#include "model/dfutarget.h"

// The udev rules file made at build time opens the bootloader of every chip in the table.
class tst_UdevRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyChipHasItsRule_data();
    void everyChipHasItsRule();
    void noRuleBeyondTheTable();

private:
    static QString ruleFor(quint16 vendorId, quint16 productId);

    QStringList rules;  // the lines that are not comments or blank
};

QString tst_UdevRules::ruleFor(quint16 vendorId, quint16 productId)
{
    // Ids become four lowercase hex digits padded with zeros: 0x3eb gives 03eb.
    return QStringLiteral("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%1\", "
                          "ATTR{idProduct}==\"%2\", TAG+=\"uaccess\"")
            .arg(vendorId, 4, 16, QLatin1Char('0'))
            .arg(productId, 4, 16, QLatin1Char('0'));
}

void tst_UdevRules::initTestCase()
{
    QFile file(QStringLiteral(SD_UDEV_RULES));
    // A failure here makes QtTest skip the tests, so none runs on an empty list.
    QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty() && !line.startsWith(QLatin1Char('#')))
            rules << line;
    }
}

void tst_UdevRules::everyChipHasItsRule_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < dfuTargetCount(); ++i)
        QTest::newRow(dfuTargets[i].name) << i;
}

void tst_UdevRules::everyChipHasItsRule()
{
    QFETCH(int, row);
    const DfuTarget &chip = dfuTargets[row];
    // A missing line counts 0 and a repeated one 2; chips with equal ids share one line.
    QCOMPARE(rules.count(ruleFor(chip.vendorId, chip.productId)), 1);
}

void tst_UdevRules::noRuleBeyondTheTable()
{
    QStringList expected;
    for (int i = 0; i < dfuTargetCount(); ++i)
        expected << ruleFor(dfuTargets[i].vendorId, dfuTargets[i].productId);
    for (const QString &rule : qAsConst(rules))
        QVERIFY2(expected.contains(rule), qPrintable(rule));
}

QTEST_GUILESS_MAIN(tst_UdevRules)
#include "tst_udevrules.moc"
