/*
 * Reads fixture descriptions and the demo description with ConfigReader and checks what comes
 * back, what is logged and what lands in the ConfigReport. describe() flattens one read into text
 * lines, and read() compares them with a section of expected.txt, first without a report and then
 * with one. report() and reportLines() go through readReported() and look at the problems and line
 * numbers instead. initTestCase() has to run first, because expected.txt and the fixture paths are
 * relative to the folder it sets. The models a read hands out are freed by the test that asked for
 * them.
 */
#include <QtTest>

#include "model/configreader.h"
#include "model/configreport.h"
#include "model/device.h"
#include "model/dfutarget.h"
#include "model/hexcodec.h"
#include "model/ruleattributes.h"
#include "tests/support/logcapture.h"

namespace {

// Line breaks become a backslash and an n, so a text of several lines stays one entry of the list
// and can match one line of expected.txt.
QString flat(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// A parameter's value rules, written only for one that has any.
QString rulesLine(const Parametr *p)
{
    // Indexed by the numeric value of rules.type, so the names must keep the order of that type's
    // enumerators and cover them all.
    static const char *const types[] = {"text", "int", "bool", "list"};
    const ValueRules &rules = p->rules();
    // A missing bound is written as "-", which keeps it apart from a bound of 0. The values go in
    // with a single arg() call, so a pattern that itself contains "%1" is not taken for a
    // placeholder.
    return QStringLiteral("rules: type=%1 | min=%2 | max=%3 | values=%4 | pattern=%5 | unit=%6 | secret=%7"
                          " | valid=%8")
            .arg(QLatin1String(types[int(rules.type)]),
                 rules.hasMin ? QString::number(rules.min) : QStringLiteral("-"),
                 rules.hasMax ? QString::number(rules.max) : QStringLiteral("-"),
                 rules.values.join(QLatin1Char(',')), rules.pattern, rules.unit,
                 QString::number(p->isSecret()), QString::number(p->isValid()));
}

// Everything the reader left behind, one line per fact, in the form of expected.txt.
QStringList describe(bool result, const QString &title, const QString &helpUrl,
                     const QList<Device *> &devices, const QStringList &logged)
{
    QStringList lines;
    lines << QStringLiteral("result=%1").arg(result ? "true" : "false")
          << QStringLiteral("title=") + title << QStringLiteral("helpUrl=") + helpUrl;
    // Models and parameters are listed in the order the reader left them, so the comparison pins
    // that order too.
    for (const Device *device : devices) {
        lines << QStringLiteral("device: id=%1 | name=%2 | chip=%3 | base=%4 | ident=%5 | help=%6")
                         .arg(device->id(), device->name(), device->chip(),
                              QString::number(device->baseOffset()), device->ident(true),
                              device->helpUrl());
        for (const Parametr *p : device->parametrs()) {
            lines << QStringLiteral("param: name=%1 | offset=%2 | len=%3 | value=%4 | readonly=%5"
                                    " | tip=%6 | duration=%7 | desc=%8")
                             .arg(p->name(), QString::number(p->offset()), QString::number(p->len()),
                                  flat(p->value()), QString::number(p->isReadOnly()),
                                  flat(p->toolTip()), QString::number(p->toolTipDuration()),
                                  flat(p->description()));
            // The default is mentioned only when it differs; a parameter without this line has a
            // value equal to its default.
            if (p->defaultValue() != p->value())
                lines << QStringLiteral("value differs from its default");
            if (!RuleAttributes::isPlain(p->rules()))
                lines << rulesLine(p);
        }
        // One held container supplies both iterators; two separate calls of tabs() could give
        // iterators of two different copies.
        const auto tabs = device->tabs();
        for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
            lines << QStringLiteral("tab: title=%1 | help=%2").arg(tab.key(), flat(device->tabHelp(tab.key())));
            for (const ParametrGroup *group : tab.value()) {
                QStringList names;
                for (Parametr *p : group->parameters()) {
                    names << p->name();
                    // A group should point at parameters that are also in the model's own list.
                    // One that is not gets a marker after its name, so it shows up in the params=
                    // text.
                    if (!device->parametrs().contains(p))
                        names << QStringLiteral("(not owned by the model)");
                }
                lines << QStringLiteral("group: name=%1 | sysname=%2 | params=%3")
                                 .arg(group->name(), group->sysname(), names.join(QLatin1String(", ")));
            }
        }
    }
    for (const QString &line : logged)
        lines << QStringLiteral("log: ") + line;
    return lines;
}

// Reads fixture file quietly with a report; the models read go to devices.
bool readReported(const QString &file, ConfigReport *report, QList<Device *> *devices)
{
    // The title and help address end in locals and are dropped. The caller gets the result, the
    // filled report and the models, which it must free.
    ConfigReader reader;
    reader.setQuiet(true);
    reader.setReport(report);
    QString title;
    QString helpUrl;
    return reader.read(QStringLiteral("./config/") + file, *devices, title, helpUrl);
}

} // namespace

// QtTest runs the private slots as tests and calls a slot's _data partner first to fill its table
// of rows.
class tst_ConfigReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void read_data();
    void read();
    void demoFile();
    void report_data();
    void report();
    void reportLines();
};

// When the check here fails, QtTest runs none of the tests, so none of them looks for fixtures in
// the wrong folder.
void tst_ConfigReader::initTestCase()
{
    // The fixtures sit in tests/data/configreader/config, read as ./config/<file> like the program does.
    QVERIFY(QDir::setCurrent(QStringLiteral(SD_TESTDATA "/configreader")));
}

// Turns expected.txt into rows. A line "== two-tabs.xml" opens the section for that fixture, and
// the lines up to the next such header are what describe() must return, in that order. Empty lines
// and lines starting with # are left out.
void tst_ConfigReader::read_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");

    QFile cases(QStringLiteral("expected.txt"));
    QVERIFY(cases.open(QIODevice::ReadOnly | QIODevice::Text));
    QString file;
    QStringList expected;
    // Adds the section gathered so far as a row. At the first header no file is named yet, so no
    // row is made.
    auto flush = [&]() {
        if (!file.isEmpty())
            QTest::newRow(qPrintable(file)) << file << expected;
        expected.clear();
    };
    const QStringList lines = QString::fromUtf8(cases.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("== "))) {
            flush();
            // Drops the three characters "== " and keeps the file name.
            file = line.mid(3);
        } else {
            expected << line;
        }
    }
    // The last section has no header after it to trigger the flush.
    flush();
}

void tst_ConfigReader::read()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);

    QList<Device *> devices;
    // The presets make it visible whether the reader sets these texts or leaves them alone: an
    // untouched title comes out as "title=preset title".
    QString title = QStringLiteral("preset title");
    QString helpUrl = QStringLiteral("preset help");
    LogCapture log;
    const bool result = ConfigReader().read(QStringLiteral("./config/") + file, devices, title, helpUrl);

    const QStringList actual = describe(result, title, helpUrl, devices, log.lines());
    // Freed before the comparison, because a failing QCOMPARE returns from the function at once.
    // The lines in actual are plain text and do not need the models any more.
    qDeleteAll(devices);
    QCOMPARE(actual, expected);

    // A report changes nothing of what is read or logged.
    log.clear();
    // qDeleteAll() leaves the dead pointers in the list, so it is emptied before the second read.
    // With the log cleared and the presets restored, both reads start from the same state.
    devices.clear();
    title = QStringLiteral("preset title");
    helpUrl = QStringLiteral("preset help");
    // Declared before the reader that is given its address, so it outlives that reader.
    ConfigReport report;
    ConfigReader reporting;
    reporting.setReport(&report);
    const bool reported = reporting.read(QStringLiteral("./config/") + file, devices, title, helpUrl);
    const QStringList again = describe(reported, title, helpUrl, devices, log.lines());
    qDeleteAll(devices);
    QCOMPARE(again, expected);
}

// Checks each demo model as a memory layout: id and fields must fit, must not share a byte, and
// each default must survive the way into an image and back.
void tst_ConfigReader::demoFile()
{
    const QString demo = QStringLiteral(SD_DEMODIR);
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    // Declared outside the block so that it can be checked once the log capture has ended.
    bool result = false;
    {
        LogCapture quiet;
        result = ConfigReader().read(demo + QStringLiteral("/config/setupdevice.xml"), devices, title, helpUrl);
    }
    QVERIFY(result);
    // The checks below return on failure, so the models are freed by a guard rather than at the
    // end.
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });

    QVERIFY(devices.size() >= 3);
    QVERIFY2(QFile::exists(demo + QLatin1Char('/') + helpUrl), qPrintable(helpUrl));
    QTextCodec *cp1251 = QTextCodec::codecForName("CP1251");
    QSet<QString> idents;
    for (const Device *device : devices) {
        const QString model = device->displayName();
        // The length is counted in CP1251 bytes. With a base offset of 16, an id of 15 bytes just
        // passes: 15 + 1 <= 16.
        const QByteArray id = cp1251->fromUnicode(device->id());
        // The watcher reads at most 15 bytes of id, and the id area ends with a zero byte.
        QVERIFY2(!id.isEmpty() && id.size() <= 15 && id.size() + 1 <= device->baseOffset(), qPrintable(model));
        // Must come before the next two checks, which use chipIndex() as an index into dfuTargets.
        QVERIFY2(device->isChipKnown(), qPrintable(model));
        QCOMPARE(device->vid(), int(dfuTargets[device->chipIndex()].vendorId));
        QCOMPARE(device->pid(), int(dfuTargets[device->chipIndex()].productId));
        QVERIFY2(!idents.contains(device->ident(true)), qPrintable(model));
        idents.insert(device->ident(true));
        QVERIFY2(QFile::exists(demo + QLatin1Char('/') + device->helpUrl()), qPrintable(model));

        // At most the first 2048 bytes are mapped: a chip with 1024 bytes gives 1024, one with
        // 4096 gives 2048.
        const int size = qMin(2048, device->eepromMemorySize());
        // One entry per byte with the name of what occupies it; an empty string means the byte is
        // free.
        QVector<QString> owner(size);
        for (int byte = 0; byte < device->baseOffset(); ++byte)
            owner[byte] = QStringLiteral("id");
        for (Parametr *p : device->parametrs()) {
            const QString where = model + QStringLiteral(": ") + p->name();
            // Parameter offsets count from the end of the id area. With base offset 16, a field at
            // offset 0 with length 32 covers bytes 16 to 47, and the next can start at offset 32.
            const int start = device->baseOffset() + p->offset();
            QVERIFY2(p->offset() >= 0 && p->len() >= 2 && p->len() <= 255, qPrintable(where));
            // Keeps the loop below inside owner, so it has to stay ahead of it.
            QVERIFY2(start + p->len() <= size, qPrintable(where));
            for (int byte = start; byte < start + p->len(); ++byte) {
                QVERIFY2(owner[byte].isEmpty(), qPrintable(where + QStringLiteral(" overlaps ") + owner[byte]));
                owner[byte] = p->name();
            }
            // The default fits its field with the closing zero and comes back whole from an image.
            const QByteArray value = cp1251->fromUnicode(p->defaultValue());
            // Strictly less, which leaves a byte for the closing zero: a field of 32 takes at most
            // 31 bytes of text.
            QVERIFY2(value.size() < p->len(), qPrintable(where));
            // Filled with 0xff, so a zero byte in the image can only have come from the hex text.
            QByteArray image(ImageSize, '\xff');
            hexToImage(parametrToHex(p, device->baseOffset()), image.data(), 0);
            QCOMPARE(parametrFromImage(image.constData(), device->baseOffset(), p),
                     p->defaultValue());
            // Every default keeps its own rules: a model left at its defaults can be written.
            QVERIFY2(p->isValid(), qPrintable(where + QStringLiteral(": ") + p->invalidReason()));
        }
        QCOMPARE(device->invalidCount(), 0);
    }
}

// Each row gives the fixture, the result of the read and the problems as "line: severity: text",
// in the order they are reported.
void tst_ConfigReader::report_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("problems");

    // Ends the problem in those rows that expect false. An error alone does not make a read fail:
    // "rules left out" lists errors and still expects true.
    const QString refuses = QStringLiteral("the program refuses the whole description file");
    const QString asText = QStringLiteral("the program drops the type and takes the value as text");
    QTest::newRow("nothing skipped") << "two-tabs.xml" << true << QStringList();
    QTest::newRow("rules left out") << "value-rules.xml" << true << QStringList{
            "9: error: parameter \"Тип неизвестен\": type \"float\" is none of text, int, bool, list: " + asText,
            "10: error: parameter \"Вверх дном\": min 9 is above max 1: " + asText,
            "11: error: parameter \"Плохой шаблон\": pattern does not compile (missing closing parenthesis): "
            "the program ignores it",
            "11: warning: parameter \"Плохой шаблон\": secret is \"yes\", not 1 or 0: the value is not kept secret",
            "12: warning: parameter \"Лишнее\": \"min\" does not apply to type bool: the program ignores it",
            "12: warning: parameter \"Лишнее\": \"values\" does not apply to type bool: the program ignores it"};
    QTest::newRow("tab in tab read on") << "tab-inside-tab.xml" << true << QStringList{
            "4: error: tab inside the tab of line 3: the outer tab ends at the inner one's end and the groups after "
            "it belong to no tab",
            "8: error: tab inside the tab of line 7: the outer tab ends at the inner one's end and the groups after "
            "it belong to no tab"};
    QTest::newRow("grp in grp read on") << "grp-inside-grp.xml" << true << QStringList{
            "5: error: grp inside the grp of line 3: the program drops the outer group"};
    QTest::newRow("offset not hexadecimal") << "parametr-offset-1G.xml" << false << QStringList{
            "6: error: parametr attribute \"offset\" is \"1G\", not a hexadecimal number: " + refuses};
    QTest::newRow("parametr in parametr") << "parametr-inside-parametr.xml" << false << QStringList{
            "6: error: parametr inside the parametr of line 5: " + refuses};
    QTest::newRow("element in a tab's help") << "child-in-help.xml" << false << QStringList{
            "4: error: help of a tab holds an element; markup must be escaped or put in CDATA: " + refuses};
    // Broken XML inside a text is no element in it.
    QTest::newRow("undeclared entity in a description") << "entity-in-description.xml" << false << QStringList{
            "5: error: XML error inside the device of line 3: Entity 'bogus' not declared; " + refuses};
    QTest::newRow("document ends inside a model") << "early-end-inside.xml" << false << QStringList{
            "5: error: XML error inside the device of line 3: Premature end of document; " + refuses};
    // Here the read still succeeds, while the two XML errors above, inside a model, make it fail.
    QTest::newRow("XML error outside models") << "xml-error-outside.xml" << true << QStringList{
            "4: error: XML error: Opening and ending tag mismatch; the program stops reading here and ignores the "
            "rest of the file"};
}

void tst_ConfigReader::report()
{
    QFETCH(QString, file);
    QFETCH(bool, result);
    QFETCH(QStringList, problems);

    ConfigReport report;
    QList<Device *> devices;
    QCOMPARE(readReported(file, &report, &devices), result);
    qDeleteAll(devices);
    QStringList told;
    // Builds the same form as the rows, for example "5: error: ...". Severity and text are filled
    // in together, so a percent sign with a digit in the text stays as it is.
    for (const ConfigReport::Problem &problem : qAsConst(report.problems))
        told << QStringLiteral("%1: %2: %3").arg(problem.line).arg(problem.error ? "error" : "warning", problem.text);
    QCOMPARE(told, problems);
    // The expected flag is derived from the row itself: one problem marked ": error: " is enough
    // for true, while warnings alone or an empty list give false.
    QCOMPARE(report.hasError(), !problems.filter(QStringLiteral(": error: ")).isEmpty());
}

void tst_ConfigReader::reportLines()
{
    ConfigReport report;
    QList<Device *> devices;
    QVERIFY(readReported(QStringLiteral("two-tabs.xml"), &report, &devices));
    const auto cleanup = qScopeGuard([&devices] { qDeleteAll(devices); });
    QCOMPARE(report.models.size(), 2);
    QCOMPARE(report.models.at(0).line, 3);
    QCOMPARE(report.models.at(0).parametrLines, (QList<int>{5, 11, 15, 18}));
    // Keyed as the model keys its tabs.
    QCOMPARE(report.models.at(0).tabLines.keys(), devices.at(0)->tabs().keys());
    // values() follows the order of keys(), so these lines belong to the keys just compared.
    QCOMPARE(report.models.at(0).tabLines.values(), (QList<int>{7, 14}));
    QCOMPARE(report.models.at(1).line, 21);
    QCOMPARE(report.models.at(1).parametrLines, QList<int>{23});
    QVERIFY(!report.refused);

    // A refused model: what was read of it stays in the report, with its lines.
    ConfigReport cut;
    QList<Device *> none;
    QVERIFY(!readReported(QStringLiteral("early-end-inside.xml"), &cut, &none));
    // The refused model is reached through the report and not through this list, so there is
    // nothing to delete here.
    QVERIFY(none.isEmpty());
    QVERIFY(cut.refused);
    QCOMPARE(cut.refused->id(), QStringLiteral("CUT"));
    QCOMPARE(cut.refused->parametrs().size(), 1);
    QCOMPARE(cut.models.size(), 1);
    QCOMPARE(cut.models.at(0).parametrLines, QList<int>{4});
}

// The tests use no windows, so a core application without a display is enough.
QTEST_GUILESS_MAIN(tst_ConfigReader)
#include "tst_configreader.moc"
