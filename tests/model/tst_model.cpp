/*
 * Checks the device model: how a parameter tracks its current, default and stored text, how it
 * judges a value against its rules, and how a device sums this up over its parameters. Tests with
 * a _data partner run once per row, fetching the columns by name; the others walk one object
 * through a sequence of steps. Signals are watched with QSignalSpy, so the number and order of
 * emissions are tested as well as the final state. Rules are built by parsing XML attributes, so
 * the attribute reader is exercised along with the checks. Expected messages are compared letter
 * for letter, so rewording a message in the model means changing the rows here.
 */
#include <QtTest>

#include "model/device.h"
#include "model/dfutarget.h"
#include "model/ruleattributes.h"

namespace {

// Rules as a parametr element's attributes give them, e.g. type="int" min="1".
ValueRules rulesOf(const QString &attributes)
{
    // The text is pasted into a self-closing element, and the reader must be moved onto that
    // element before its attributes can be read. An empty string gives an element without
    // attributes, which is how rows ask for no rules.
    QXmlStreamReader xml(QStringLiteral("<parametr %1/>").arg(attributes));
    xml.readNextStartElement();
    return RuleAttributes::read(xml.attributes());
}

// Drains the spy: returns the first argument of each emission as a number and clears the record,
// so the next call reports only what was emitted in between. An empty list means that nothing was
// emitted.
QList<int> told(QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &arguments : qAsConst(spy))
        values << arguments.at(0).toInt();
    spy.clear();
    return values;
}

} // namespace

// QtTest runs the private slots as tests in the order declared here, calling the slot with the
// _data suffix first to fill the table. A new test has to be declared in this section to be run.
class tst_Model : public QObject
{
    Q_OBJECT

private slots:
    void setValue_data();
    void setValue();
    void resetValue_data();
    void resetValue();
    void isModifiedIsCaseSensitive();
    void changedState_data();
    void changedState();
    void deviceCountsChanged();
    void ident_data();
    void ident();
    void deleteOwnsEachObjectOnce();
    void groupSetNameAlwaysEmits();
    void chipLookup_data();
    void chipLookup();
    void invalidReason_data();
    void invalidReason();
    void ruleText_data();
    void ruleText();
    void shownValue_data();
    void shownValue();
    void validityChanged();
    void deviceCountsInvalid();
    void invalidFieldsInPageOrder();
};

void tst_Model::setValue_data()
{
    QTest::addColumn<QString>("sender");  // object name of the sending object; empty: direct call
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emitted");

    QTest::newRow("direct, same text") << QString() << "old" << false;
    QTest::newRow("direct, new text") << QString() << "new" << true;
    QTest::newRow("from value, same text") << "value" << "old" << false;
    // A sender named "value" gets its text stored but not announced back, which keeps an editor
    // and its parameter from answering each other.
    QTest::newRow("from value, new text") << "value" << "new" << false;
    QTest::newRow("from other, new text") << "editor" << "new" << true;
    // The sender's name is compared with case, so "Value" counts as any other sender and the
    // signal goes out.
    QTest::newRow("from Value, new text") << "Value" << "new" << true;
}

void tst_Model::setValue()
{
    QFETCH(QString, sender);
    QFETCH(QString, text);
    QFETCH(bool, emitted);

    Parametr parametr(QStringLiteral("P"), 0, 8, QStringLiteral("old"), QString(), QString(), -1, false);
    QSignalSpy spy(&parametr, &Parametr::valueChanged);
    if (sender.isEmpty()) {
        parametr.setValue(text);
    } else {
        // Another parameter serves as the sending object: its own direct setValue emits.
        Parametr source(QStringLiteral("S"), 0, 8, QString(), QString(), QString(), -1, false);
        // The name has to be set before the value, because the slot looks at its sender while the
        // signal is being delivered.
        source.setObjectName(sender);
        connect(&source, &Parametr::valueChanged, &parametr, &Parametr::setValue);
        // The source starts empty, so both "old" and "new" differ from its text and it emits in
        // each row. Both objects live in one thread, so the slot has finished by the time this
        // call returns.
        source.setValue(text);
    }
    // The text must be taken over in each row, including those where no signal is expected.
    QCOMPARE(parametr.value(), text);
    QCOMPARE(spy.count(), emitted ? 1 : 0);
    if (emitted)
        QCOMPARE(spy.at(0).at(0).toString(), text);
}

void tst_Model::resetValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("emissions");

    QTest::newRow("unmodified") << "default" << 0;
    QTest::newRow("modified") << "edited" << 1;
}

void tst_Model::resetValue()
{
    QFETCH(QString, value);
    QFETCH(int, emissions);

    Parametr parametr(QStringLiteral("P"), 0, 8, QStringLiteral("default"), QString(), QString(), -1, false);
    parametr.setValue(value);
    // The spy is attached after the edit, so it counts only what the reset emits: nothing when the
    // value already equals the default, one signal otherwise.
    QSignalSpy spy(&parametr, &Parametr::valueChanged);
    parametr.resetValue();
    QCOMPARE(parametr.value(), QStringLiteral("default"));
    QCOMPARE(spy.count(), emissions);
    QVERIFY(!parametr.isModified());
}

void tst_Model::isModifiedIsCaseSensitive()
{
    Parametr parametr(QStringLiteral("P"), 0, 8, QStringLiteral("abc"), QString(), QString(), -1, false);
    parametr.setValue(QStringLiteral("ABC"));
    QVERIFY(parametr.isModified());
    QCOMPARE(parametr.defaultValue(), QStringLiteral("abc"));
}

void tst_Model::changedState_data()
{
    // Each step sets that value, or stores the present one when it is "*".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("fromEditor");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QVariantList>("flips");

    // Two comparisons are kept apart in these rows: "changed" is the value against the stored
    // text, "modified" is the value against the default. The flips column lists each new changed
    // state in order, and stays empty when the state never turns.
    const QVariantList none;
    QTest::newRow("as read from the description") << QStringList() << false << false << "old" << false << none;
    QTest::newRow("same value") << QStringList({"old"}) << false << false << "old" << false << none;
    QTest::newRow("edited") << QStringList({"new"}) << false << true << "old" << true << QVariantList({true});
    QTest::newRow("edited twice, one flip") << QStringList({"a", "b"}) << false << true << "old" << true
                                            << QVariantList({true});
    QTest::newRow("differs only in case") << QStringList({"OLD"}) << false << true << "old" << true
                                          << QVariantList({true});
    QTest::newRow("edited back to the stored value") << QStringList({"new", "old"}) << false << false << "old"
                                                     << false << QVariantList({true, false});
    QTest::newRow("emptied and set again, as a read does") << QStringList({"", "old"}) << false << false << "old"
                                                           << false << QVariantList({true, false});
    // After "new" is stored it equals the stored text, so changed falls back to false, while
    // modified stays true because the default is still "old".
    QTest::newRow("stored after an edit") << QStringList({"new", "*"}) << false << false << "new" << true
                                          << QVariantList({true, false});
    // Setting "new" turns changed on, storing turns it off, and "old" turns it on again because
    // the stored text is now "new". The value equals the default at that point, so modified is
    // false.
    QTest::newRow("stored, then the default again") << QStringList({"new", "*", "old"}) << false << true << "new"
                                                    << false << QVariantList({true, false, true});
    QTest::newRow("stored unchanged") << QStringList({"*", "*"}) << false << false << "old" << false << none;
    QTest::newRow("typed in its editor") << QStringList({"new"}) << true << true << "old" << true
                                         << QVariantList({true});
    QTest::newRow("typed back in its editor") << QStringList({"new", "old"}) << true << false << "old" << false
                                              << QVariantList({true, false});
}

void tst_Model::changedState()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, fromEditor);
    QFETCH(bool, changed);
    QFETCH(QString, stored);
    QFETCH(bool, modified);
    QFETCH(QVariantList, flips);

    Parametr parametr(QStringLiteral("P"), 0, 8, QStringLiteral("old"), QString(), QString(), -1, false);
    QVERIFY(!parametr.isChanged());
    // The editor's edits reach the parameter from an object named "value", as on a page.
    Parametr editor(QStringLiteral("E"), 0, 8, QStringLiteral("old"), QString(), QString(), -1, false);
    // With this name the parameter holds back valueChanged, as setValue() shows. The changed state
    // must still be announced, or edits typed on a page would go uncounted.
    editor.setObjectName(QStringLiteral("value"));
    connect(&editor, &Parametr::valueChanged, &parametr, &Parametr::setValue);
    QSignalSpy spy(&parametr, &Parametr::changedStateChanged);

    for (const QString &step : steps) {
        if (step == QLatin1String("*"))
            parametr.markStored();
        else if (fromEditor)
            editor.setValue(step);
        else
            parametr.setValue(step);
    }

    QCOMPARE(parametr.isChanged(), changed);
    QCOMPARE(parametr.storedValue(), stored);
    QCOMPARE(parametr.isModified(), modified);
    QCOMPARE(parametr.defaultValue(), QStringLiteral("old"));
    QVariantList seen;
    for (const QList<QVariant> &arguments : qAsConst(spy))
        seen << arguments.at(0);
    QCOMPARE(seen, flips);
}

void tst_Model::deviceCountsChanged()
{
    Device device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, QString());
    for (int i = 0; i < 3; ++i)
        device.addParametr(QStringLiteral("P%1").arg(i), i * 4, 4, QStringLiteral("v"), QString(), QString(), -1, false);
    const QList<Parametr *> parametrs = device.parametrs();
    QSignalSpy spy(&device, &Device::changedCountChanged);
    // Works like told() above: it returns the counts emitted since the last call and clears the
    // spy. The local list hides the function of the same name.
    const auto counts = [&spy] {
        QList<int> told;
        for (const QList<QVariant> &arguments : qAsConst(spy))
            told << arguments.at(0).toInt();
        spy.clear();
        return told;
    };
    QCOMPARE(device.changedCount(), 0);
    QVERIFY(device.changedParametrs().isEmpty());

    parametrs.at(2)->setValue(QStringLiteral("a"));
    parametrs.at(0)->setValue(QStringLiteral("b"));
    // The second edit of the same parameter leaves it changed, so the count stays at 2 and no
    // third signal is sent.
    parametrs.at(0)->setValue(QStringLiteral("c"));
    QCOMPARE(device.changedCount(), 2);
    // The list follows the order in which parameters were added, not the order of the edits: index
    // 2 was edited first but comes last.
    QCOMPARE(device.changedParametrs(), QList<Parametr *>({parametrs.at(0), parametrs.at(2)}));
    QCOMPARE(counts(), QList<int>({1, 2}));

    parametrs.at(2)->setValue(QStringLiteral("v"));
    QCOMPARE(device.changedCount(), 1);
    QCOMPARE(device.changedParametrs(), QList<Parametr *>({parametrs.at(0)}));
    QCOMPARE(counts(), QList<int>({1}));

    // One parameter stored alone counts as well; the device's own store tells the count once.
    parametrs.at(1)->setValue(QStringLiteral("d"));
    parametrs.at(2)->setValue(QStringLiteral("e"));
    parametrs.at(1)->markStored();
    // Index 0 is still changed from before, so the two edits raise the count from 1 to 2 and 3,
    // and storing index 1 lowers it to 2.
    QCOMPARE(counts(), QList<int>({2, 3, 2}));
    device.markStored();
    QCOMPARE(device.changedCount(), 0);
    QVERIFY(device.changedParametrs().isEmpty());
    // Two parameters were still changed, yet a single 0 is expected, without the 1 in between that
    // storing them one by one would announce.
    QCOMPARE(counts(), QList<int>({0}));
    device.markStored();
    QCOMPARE(counts(), QList<int>());

    // Reset goes back to the default "v", not to the stored text. The device stored "c" for this
    // parameter, so the reset itself makes it changed and the count rises to 1.
    parametrs.at(0)->resetValue();
    QCOMPARE(device.changedCount(), 1);
    QCOMPARE(parametrs.at(0)->storedValue(), QStringLiteral("c"));
    QCOMPARE(counts(), QList<int>({1}));
}

void tst_Model::ident_data()
{
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("shortIdent");

    // Both numbers are written in lowercase hex, padded to four digits: 0x3EB becomes "03eb". The
    // short form leaves out the id but keeps the semicolon.
    QTest::newRow("atmel") << 0x3EB << 0x2FF4 << "ABC" << "03eb:2ff4;ABC" << "03eb:2ff4;";
    QTest::newRow("vid 0") << 0 << 0x2FE4 << "KV1" << "0000:2fe4;KV1" << "0000:2fe4;";
    // Four digits is a minimum, not a limit: 0x12345 stays whole and 0xF is padded to "000f". With
    // an empty id the full and short forms are the same.
    QTest::newRow("wider than four") << 0x12345 << 0xF << "" << "12345:000f;" << "12345:000f;";
}

void tst_Model::ident()
{
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, id);
    QFETCH(QString, full);
    QFETCH(QString, shortIdent);

    Device device(nullptr, id, QStringLiteral("Модем"), 16, vid, pid, QString());
    QCOMPARE(device.ident(true), full);
    QCOMPARE(device.ident(false), shortIdent);
    // The static function must give the same text as the object, so an ident can be built from the
    // bare numbers and compared with that of a device.
    QCOMPARE(Device::makeIdent(vid, pid, id), full);
    QCOMPARE(Device::makeIdent(vid, pid, QString()), shortIdent);
}

void tst_Model::deleteOwnsEachObjectOnce()
{
    // Allocated on the heap so that the test decides when it is destroyed. The parameters and
    // groups collected below are expected to go with it.
    auto *device = new Device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, QString());
    QList<QObject *> objects;
    for (int i = 0; i < 3; ++i)
        objects << device->addParametr(QStringLiteral("P%1").arg(i), i * 4, 4, QString(), QString(), QString(), -1, false);
    auto *first = new ParametrGroup(QStringLiteral("G1"));
    first->addParametr(device->parametrs().at(0));
    first->addParametr(device->parametrs().at(1));
    auto *second = new ParametrGroup(QStringLiteral("G2"));
    second->addParametr(device->parametrs().at(2));
    // Groups handed to a tab belong to the device from here on, so the test must not delete them
    // itself.
    device->setTabGroups(QStringLiteral("1. A;a"), {first});
    device->setTabGroups(QStringLiteral("2. B;b"), {second});
    objects << first << second;

    // A QSignalSpy cannot be copied, so the list holds shared pointers to the spies. The spies are
    // not children of the watched objects and can still be read after those are gone.
    QList<QSharedPointer<QSignalSpy>> spies;
    for (QObject *object : objects)
        spies << QSharedPointer<QSignalSpy>::create(object, &QObject::destroyed);
    delete device;
    // Parameters are reachable both from the device and through their groups, so exactly one
    // destroyed signal per object shows that neither path is missed or taken twice. The index
    // follows the order above: 0 to 2 are parameters, 3 and 4 are groups.
    for (int i = 0; i < spies.size(); ++i)
        QVERIFY2(spies.at(i)->count() == 1, qPrintable(QStringLiteral("object %1").arg(i)));

    // A group alone does not take its parameters with it.
    Parametr parametr(QStringLiteral("P"), 0, 4, QString(), QString(), QString(), -1, false);
    QSignalSpy parametrDestroyed(&parametr, &QObject::destroyed);
    auto *group = new ParametrGroup(QStringLiteral("G"));
    group->addParametr(&parametr);
    // The parameter lives on the stack. If the group deleted its members, the parameter would be
    // destroyed here and again at the end of the scope.
    delete group;
    QCOMPARE(parametrDestroyed.count(), 0);
}

void tst_Model::groupSetNameAlwaysEmits()
{
    ParametrGroup group(QStringLiteral("Связь"));
    QSignalSpy spy(&group, &ParametrGroup::nameChanged);
    // The same name is set again on purpose: unlike setValue() on a parameter, setName() emits
    // without comparing, so two calls give two signals.
    group.setName(QStringLiteral("Связь"));
    group.setName(QStringLiteral("SMS"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Связь"));
    // Reads the name through the meta-object, so this also fails if the property is renamed or no
    // longer declared.
    QCOMPARE(group.property("name").toString(), QStringLiteral("SMS"));
}

void tst_Model::chipLookup_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("eepromSize");
    QTest::addColumn<int>("pageSize");

    // The lookup ignores case, but the device keeps the name as it was given. Only an empty name
    // is replaced, by the default chip in the next row.
    QTest::newRow("upper case") << "ATXMEGA32A4U" << "ATXMEGA32A4U" << 63 << 1024 << 32;
    QTest::newRow("empty is the default chip") << "" << "atxmega32a4u" << 63 << 1024 << 32;
    // The name has to match the whole row, suffix included; stopping at a shared beginning would
    // pick another row.
    QTest::newRow("4k row, not the plain one") << "at90usb1287-4k" << "at90usb1287-4k" << 7 << 4096 << 128;
    QTest::newRow("first row") << "at89c51snd1c" << "at89c51snd1c" << 0 << 0 << 0;
    // A known chip may have no EEPROM, so a size of 0 does not mean that the chip is unknown. Only
    // the index tells: 19 here, -1 for a name that is not found.
    QTest::newRow("avr32 known without eeprom") << "at32uc3a0128" << "at32uc3a0128" << 19 << 0 << 0;
    QTest::newRow("last row") << "atxmega32c4" << "atxmega32c4" << 76 << 1024 << 32;
    QTest::newRow("unknown") << "atmega328p" << "atmega328p" << -1 << 0 << 0;
    // The trailing blank is not trimmed, so the name matches no row.
    QTest::newRow("extra characters") << "atxmega32a4u " << "atxmega32a4u " << -1 << 0 << 0;
}

void tst_Model::chipLookup()
{
    QFETCH(QString, chip);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(int, eepromSize);
    QFETCH(int, pageSize);

    // The indexes in the rows are positions in the target table, the last being 76 of 77.
    // Inserting or moving a target shifts them and breaks these rows.
    QCOMPARE(dfuTargetCount(), 77);
    Device device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, chip);
    QCOMPARE(device.chip(), name);
    QCOMPARE(device.chipIndex(), index);
    QCOMPARE(device.isChipKnown(), index >= 0);
    QCOMPARE(device.eepromMemorySize(), eepromSize);
    QCOMPARE(device.eepromPageSize(), pageSize);
}

void tst_Model::invalidReason_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");

    const QString port = QStringLiteral("type=\"int\" min=\"1\" max=\"65535\"");
    QTest::newRow("text: empty") << "" << 6 << "" << "";
    QTest::newRow("text: Latin and Russian") << "" << 16 << "m2m Связь" << "";
    QTest::newRow("text: № is in CP1251") << "" << 6 << "№5" << "";
    QTest::newRow("text: not in CP1251") << "" << 6 << "a日b" << "символ «日» не записывается в модем (нет в кодировке CP1251)";
    // The emoji takes two QChars, a surrogate pair. The message must quote both together, since
    // one half alone is not a readable character.
    QTest::newRow("text: emoji, a pair of halves") << "" << 6 << "a😀" << "символ «😀» не записывается в модем (нет в кодировке CP1251)";
    // The message for a secret value leaves the character out, so that no part of the secret
    // appears in the text.
    QTest::newRow("text: secret not in CP1251") << "secret=\"1\"" << 6 << "日" << "символ не записывается в модем (нет в кодировке CP1251)";
    // A field of len 6 takes five characters, and the messages name that smaller number: "123456"
    // is reported as longer than 5.
    QTest::newRow("length: len - 1 fits") << "" << 6 << "12345" << "";
    QTest::newRow("length: one over") << "" << 6 << "123456" << "длиннее 5 символов";
    // The noun follows the Russian number forms: 1 and 21 take "символа", while 5 and 11 take
    // "символов". 11 is the exception among numbers ending in 1, so testing the last digit alone
    // is not enough.
    QTest::newRow("length: 1 символа") << "" << 2 << "12" << "длиннее 1 символа";
    QTest::newRow("length: 21 символа") << "" << 22 << QString(22, QLatin1Char('x')) << "длиннее 21 символа";
    QTest::newRow("length: 11 символов") << "" << 12 << QString(12, QLatin1Char('x')) << "длиннее 11 символов";
    // This value breaks two rules, being three characters where one fits and outside CP1251. Only
    // the first reason is told, so the order of the checks is part of the result: encoding,
    // length, type, then pattern.
    QTest::newRow("length: CP1251 first") << "" << 2 << "日日日" << "символ «日» не записывается в модем (нет в кодировке CP1251)";
    QTest::newRow("length: before type") << port << 6 << "123456" << "длиннее 5 символов";
    QTest::newRow("int: at min") << port << 6 << "1" << "";
    QTest::newRow("int: at max") << port << 6 << "65535" << "";
    QTest::newRow("int: below min") << port << 6 << "0" << "меньше 1";
    QTest::newRow("int: above max") << port << 6 << "65536" << "больше 65535";
    QTest::newRow("int: negative below min") << "type=\"int\" min=\"0\"" << 6 << "-1" << "меньше 0";
    QTest::newRow("int: negative, no range") << "type=\"int\"" << 6 << "-42" << "";
    // Too many digits for a qint64, but still a number above the maximum, so the range message is
    // expected. Without a range, as in the next row, the same digits are reported as not an
    // integer.
    QTest::newRow("int: past qint64, above max") << "type=\"int\" max=\"10\"" << 30 << "99999999999999999999" << "больше 10";
    QTest::newRow("int: past qint64, no range") << "type=\"int\"" << 30 << "99999999999999999999" << "не целое число";
    QTest::newRow("int: letters") << port << 6 << "12a" << "не целое число";
    // Stricter than QString's own number parsing, which accepts a leading plus and surrounding
    // blanks.
    QTest::newRow("int: plus sign") << port << 6 << "+5" << "не целое число";
    QTest::newRow("int: blank") << port << 6 << " 5" << "не целое число";
    QTest::newRow("int: minus alone") << "type=\"int\"" << 6 << "-" << "не целое число";
    // A typed field reports an empty value with its own message, before the format is looked at.
    // Plain text may be empty unless a pattern rejects it.
    QTest::newRow("int: empty") << port << 6 << "" << "пустое значение";
    QTest::newRow("bool: 0") << "type=\"bool\"" << 2 << "0" << "";
    QTest::newRow("bool: 1") << "type=\"bool\"" << 2 << "1" << "";
    QTest::newRow("bool: 2") << "type=\"bool\"" << 2 << "2" << "допустимо только 0 или 1";
    QTest::newRow("bool: true") << "type=\"bool\"" << 6 << "true" << "допустимо только 0 или 1";
    QTest::newRow("bool: empty") << "type=\"bool\"" << 2 << "" << "пустое значение";
    QTest::newRow("list: a choice") << "type=\"list\" values=\"auto|gsm|lte\"" << 6 << "gsm" << "";
    QTest::newRow("list: other case") << "type=\"list\" values=\"auto|gsm|lte\"" << 6 << "GSM" << "не из списка: auto, gsm, lte";
    QTest::newRow("list: empty") << "type=\"list\" values=\"auto|gsm|lte\"" << 6 << "" << "пустое значение";
    const QString phone = QStringLiteral("pattern=\"(\\+[0-9]{10,14})?\"");
    QTest::newRow("pattern: empty allowed") << phone << 16 << "" << "";
    QTest::newRow("pattern: matches") << phone << 16 << "+79161234567" << "";
    QTest::newRow("pattern: no match") << phone << 16 << "89161234567" << "не подходит под шаблон";
    // The pattern has to cover the whole value. The beginning of this one matches, and a plain
    // search would have accepted it.
    QTest::newRow("pattern: whole value") << phone << 16 << "+79161234567x" << "не подходит под шаблон";
    QTest::newRow("pattern: rejects empty") << "pattern=\"[0-9]{4}\"" << 6 << "" << "не подходит под шаблон";
    QTest::newRow("pattern: after the type") << "type=\"int\" pattern=\"[0-9]{2}\"" << 6 << "1a" << "не целое число";
    // 100 is a valid integer and passes the type check, then fails the two-digit pattern: both
    // have to hold.
    QTest::newRow("pattern: on an int") << "type=\"int\" pattern=\"[0-9]{2}\"" << 6 << "100" << "не подходит под шаблон";
    // An unknown type falls back to plain text and its min has no effect, so "abc" passes. A
    // pattern that does not compile is dropped likewise in the next row, so a faulty description
    // does not block the field.
    QTest::newRow("bad type: plain text") << "type=\"float\" min=\"1\"" << 6 << "abc" << "";
    QTest::newRow("bad pattern: dropped") << "pattern=\"([0-9]\"" << 6 << "abc" << "";
}

void tst_Model::invalidReason()
{
    QFETCH(QString, rules);
    QFETCH(int, len);
    QFETCH(QString, value);
    QFETCH(QString, reason);

    Parametr parametr(QStringLiteral("P"), 0, len, QString(), QString(), QString(), -1, false);
    parametr.setRules(rulesOf(rules));
    // Judged first as a candidate, while the parameter still holds its empty default, and again
    // below once it is the value. Both ways must give the same reason, and an empty reason is what
    // makes the value valid.
    QCOMPARE(parametr.invalidReason(value), reason);
    parametr.setValue(value);
    QCOMPARE(parametr.invalidReason(), reason);
    QCOMPARE(parametr.isValid(), reason.isEmpty());
}

void tst_Model::ruleText_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("text");

    // 0x1C is 28, so 27 characters fit. The number is again len - 1, in step with the length
    // message of invalidReason().
    QTest::newRow("text") << "" << 0x1C << "не более 27 символов";
    // A pattern adds nothing to the hint; only the length is told.
    QTest::newRow("text with a pattern") << "pattern=\"[0-9]*\"" << 2 << "не более 1 символа";
    QTest::newRow("int with a range") << "type=\"int\" min=\"1\" max=\"65535\"" << 6
                                      << "целое число от 1 до 65535; не более 5 символов";
    QTest::newRow("int with a min") << "type=\"int\" min=\"0\"" << 6 << "целое число не меньше 0; не более 5 символов";
    QTest::newRow("int with a max") << "type=\"int\" max=\"255\"" << 4 << "целое число не больше 255; не более 3 символов";
    QTest::newRow("int") << "type=\"int\"" << 6 << "целое число; не более 5 символов";
    QTest::newRow("bool") << "type=\"bool\"" << 2 << "0 или 1; не более 1 символа";
    QTest::newRow("list") << "type=\"list\" values=\"auto|gsm|lte\"" << 6 << "одно из: auto, gsm, lte; не более 5 символов";
}

void tst_Model::ruleText()
{
    QFETCH(QString, rules);
    QFETCH(int, len);
    QFETCH(QString, text);

    Parametr parametr(QStringLiteral("P"), 0, len, QString(), QString(), QString(), -1, false);
    parametr.setRules(rulesOf(rules));
    QCOMPARE(parametr.ruleText(), text);
}

void tst_Model::shownValue_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    // Four characters are shown as three asterisks, so the mask does not reveal the length. An
    // empty secret is shown as empty, which lets the user see that nothing is set.
    QTest::newRow("secret") << "secret=\"1\"" << "1234" << "***";
    QTest::newRow("secret, empty") << "secret=\"1\"" << "" << "";
    QTest::newRow("secret 0") << "secret=\"0\"" << "1234" << "1234";
    QTest::newRow("no secret") << "" << "1234" << "1234";
}

void tst_Model::shownValue()
{
    QFETCH(QString, rules);
    QFETCH(QString, value);
    QFETCH(QString, shown);

    Parametr parametr(QStringLiteral("P"), 0, 9, value, QString(), QString(), -1, false);
    parametr.setRules(rulesOf(rules));
    QCOMPARE(parametr.shownValue(), shown);
    QCOMPARE(parametr.shownValue(value), shown);
    // Masking affects only the shown text; the value itself must stay as it was.
    QCOMPARE(parametr.value(), value);
}

void tst_Model::validityChanged()
{
    Parametr parametr(QStringLiteral("P"), 0, 6, QStringLiteral("5000"), QString(), QString(), -1, false);
    QSignalSpy spy(&parametr, &Parametr::validityChanged);
    const auto flips = [&spy] {
        QVariantList seen;
        for (const QList<QVariant> &arguments : qAsConst(spy))
            seen << arguments.at(0);
        spy.clear();
        return seen;
    };

    parametr.setRules(rulesOf(QStringLiteral("type=\"int\" max=\"1000\"")));
    // 5000 fits the field and was valid until the maximum of 1000 arrived, so setting rules must
    // judge the present value again and announce the flip.
    QCOMPARE(flips(), QVariantList({false}));
    parametr.setValue(QStringLiteral("6000"));
    parametr.setValue(QStringLiteral("abc"));
    // From 5000 to 6000 to "abc" the reason changes from too large to not an integer, but the
    // value stays invalid, so nothing is emitted. Whoever shows the reason cannot rely on this
    // signal alone to refresh it.
    QCOMPARE(flips(), QVariantList());
    QCOMPARE(parametr.invalidReason(), QStringLiteral("не целое число"));
    parametr.setValue(QStringLiteral("100"));
    parametr.setValue(QStringLiteral("200"));
    QCOMPARE(flips(), QVariantList({true}));
    // Without rules only the field itself is judged.
    parametr.setValue(QStringLiteral("abc"));
    QCOMPARE(flips(), QVariantList({false}));
    parametr.setRules(ValueRules());
    QCOMPARE(flips(), QVariantList({true}));
    parametr.setValue(QStringLiteral("123456"));
    // With the rules gone the length limit remains: six characters in a field that takes five.
    QCOMPARE(flips(), QVariantList({false}));
}

void tst_Model::deviceCountsInvalid()
{
    Device device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, QString());
    // Added with a value too long for its field: counted from the start.
    device.addParametr(QStringLiteral("Long"), 0, 4, QStringLiteral("12345"), QString(), QString(), -1, false);
    QCOMPARE(device.invalidCount(), 1);
    Parametr *port = device.addParametr(QStringLiteral("Port"), 4, 6, QStringLiteral("5000"), QString(), QString(), -1, false);
    Parametr *serial = device.addParametr(QStringLiteral("Serial"), 10, 6, QStringLiteral("SN1"), QString(), QString(), -1, true);
    QSignalSpy spy(&device, &Device::invalidCountChanged);

    port->setRules(rulesOf(QStringLiteral("type=\"int\" min=\"1\" max=\"65535\"")));
    // 5000 lies within the new range, so the count stays at 1 and no signal is sent.
    QCOMPARE(told(spy), QList<int>());
    port->setValue(QStringLiteral("0"));
    port->setValue(QStringLiteral("x"));
    QCOMPARE(device.invalidCount(), 2);
    // "0" is below the minimum and "x" is no integer. The port turns invalid once, so a single
    // signal carries the 2.
    QCOMPARE(told(spy), QList<int>({2}));
    device.parametrs().at(0)->setValue(QStringLiteral("123"));
    port->setValue(QStringLiteral("80"));
    QCOMPARE(told(spy), QList<int>({1, 0}));

    // A read-only value is not counted: no one can mend it and no write takes it.
    serial->setValue(QStringLiteral("123456789"));
    QCOMPARE(device.invalidCount(), 0);
    // The parameter itself is still judged invalid, with nine characters where five fit; only the
    // device leaves it out of its count.
    QVERIFY(!serial->isValid());
    QCOMPARE(told(spy), QList<int>());
    // Switching the flag must recount even though the value stays the same: the invalid serial
    // enters the count here and leaves it again below.
    serial->setReadOnly(false);
    QCOMPARE(told(spy), QList<int>({1}));
    serial->setReadOnly(true);
    QCOMPARE(told(spy), QList<int>({0}));
    QVERIFY(device.invalidFields().isEmpty());
}

void tst_Model::invalidFieldsInPageOrder()
{
    Device device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, QString());
    // Adds an eight-byte field right after the previous ones, at 0, 8, 16 and so on, then sets its
    // rules and value. Seven characters fit, which makes the nine of one value below too long.
    const auto add = [&device](const QString &name, const QString &rules, const QString &value) {
        Parametr *parametr = device.addParametr(name, device.parametrs().size() * 8, 8, QString(), QString(),
                                                QString(), -1, false);
        parametr->setRules(rulesOf(rules));
        parametr->setValue(value);
        return parametr;
    };
    const QString number = QStringLiteral("type=\"int\" max=\"99\"");
    // In file order: the tenth tab's field first, then the second's, then the first's.
    Parametr *tenth = add(QStringLiteral("Десятая"), number, QStringLiteral("100"));
    Parametr *second = add(QStringLiteral("Вторая"), QStringLiteral("type=\"bool\""), QStringLiteral("2"));
    Parametr *firstB = add(QStringLiteral("Первая Б"), QString(), QStringLiteral("123456789"));
    Parametr *firstA = add(QStringLiteral("Первая А"), number, QStringLiteral("x"));
    Parametr *fine = add(QStringLiteral("Верная"), number, QStringLiteral("5"));
    Parametr *unnamed = add(QStringLiteral("Без группы"), number, QString());
    Parametr *outside = add(QStringLiteral("Вне вкладок"), QStringLiteral("type=\"list\" values=\"a|b\""),
                            QStringLiteral("c"));

    auto *server = new ParametrGroup(QStringLiteral("Сервер"));
    // Inside a group the order of adding to the group counts, not the order in the device: here A
    // comes before B, though B was added to the device first.
    server->addParametr(firstA);
    server->addParametr(fine);
    server->addParametr(firstB);
    auto *plain = new ParametrGroup(QString());
    plain->addParametr(unnamed);
    auto *sms = new ParametrGroup(QStringLiteral("SMS"));
    sms->addParametr(second);
    auto *last = new ParametrGroup(QStringLiteral("Прочее"));
    last->addParametr(tenth);
    // Shown twice, told once.
    last->addParametr(firstA);
    // Tabs are handed over in the order 10, 2, 1 and expected back as 1, 2, 10. The leading number
    // must be compared as a number, since as text "10" would come before "2". The messages show
    // only the part between the number and the semicolon.
    device.setTabGroups(QStringLiteral("10. Десятая;ten"), {last});
    device.setTabGroups(QStringLiteral("2. Вторая;two"), {sms});
    device.setTabGroups(QStringLiteral("1. Первая;one"), {server, plain});

    // Each line is tab, group, field and reason. A group without a name is left out of the path,
    // the field present in two groups is listed at its first place only, and the field outside the
    // tabs comes last under its bare name.
    QCOMPARE(device.invalidFields(), QStringList({
            QStringLiteral("Первая › Сервер › Первая А: не целое число"),
            QStringLiteral("Первая › Сервер › Первая Б: длиннее 7 символов"),
            QStringLiteral("Первая › Без группы: пустое значение"),
            QStringLiteral("Вторая › SMS › Вторая: допустимо только 0 или 1"),
            QStringLiteral("Десятая › Прочее › Десятая: больше 99"),
            QStringLiteral("Вне вкладок: не из списка: a, b"),
    }));
    // Seven parameters were added and one of them is valid. The count includes the field that is
    // on no tab.
    QCOMPARE(device.invalidCount(), 6);

    // "1" satisfies the integer, bool and plain text fields alike, but not the list of a and b, so
    // that field gets its own value next.
    for (Parametr *parametr : device.parametrs())
        parametr->setValue(QStringLiteral("1"));
    outside->setValue(QStringLiteral("b"));
    QVERIFY(device.invalidFields().isEmpty());
    QCOMPARE(device.invalidCount(), 0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_Model)
#include "tst_model.moc"
