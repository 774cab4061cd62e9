#include <QtTest>

#include "model/device.h"
#include "model/dfutarget.h"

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
};

void tst_Model::setValue_data()
{
    QTest::addColumn<QString>("sender");  // object name of the sending object; empty: direct call
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("emitted");

    QTest::newRow("direct, same text") << QString() << "old" << false;
    QTest::newRow("direct, new text") << QString() << "new" << true;
    QTest::newRow("from value, same text") << "value" << "old" << false;
    QTest::newRow("from value, new text") << "value" << "new" << false;
    QTest::newRow("from other, new text") << "editor" << "new" << true;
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
        source.setObjectName(sender);
        connect(&source, &Parametr::valueChanged, &parametr, &Parametr::setValue);
        source.setValue(text);
    }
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
    QTest::newRow("stored after an edit") << QStringList({"new", "*"}) << false << false << "new" << true
                                          << QVariantList({true, false});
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
    parametrs.at(0)->setValue(QStringLiteral("c"));
    QCOMPARE(device.changedCount(), 2);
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
    QCOMPARE(counts(), QList<int>({2, 3, 2}));
    device.markStored();
    QCOMPARE(device.changedCount(), 0);
    QVERIFY(device.changedParametrs().isEmpty());
    QCOMPARE(counts(), QList<int>({0}));
    device.markStored();
    QCOMPARE(counts(), QList<int>());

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

    QTest::newRow("atmel") << 0x3EB << 0x2FF4 << "ABC" << "03eb:2ff4;ABC" << "03eb:2ff4;";
    QTest::newRow("vid 0") << 0 << 0x2FE4 << "KV1" << "0000:2fe4;KV1" << "0000:2fe4;";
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
    QCOMPARE(Device::makeIdent(vid, pid, id), full);
    QCOMPARE(Device::makeIdent(vid, pid, QString()), shortIdent);
}

void tst_Model::deleteOwnsEachObjectOnce()
{
    auto *device = new Device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, QString());
    QList<QObject *> objects;
    for (int i = 0; i < 3; ++i)
        objects << device->addParametr(QStringLiteral("P%1").arg(i), i * 4, 4, QString(), QString(), QString(), -1, false);
    auto *first = new ParametrGroup(QStringLiteral("G1"));
    first->addParametr(device->parametrs().at(0));
    first->addParametr(device->parametrs().at(1));
    auto *second = new ParametrGroup(QStringLiteral("G2"));
    second->addParametr(device->parametrs().at(2));
    device->setTabGroups(QStringLiteral("1. A;a"), {first});
    device->setTabGroups(QStringLiteral("2. B;b"), {second});
    objects << first << second;

    QList<QSharedPointer<QSignalSpy>> spies;
    for (QObject *object : objects)
        spies << QSharedPointer<QSignalSpy>::create(object, &QObject::destroyed);
    delete device;
    for (int i = 0; i < spies.size(); ++i)
        QVERIFY2(spies.at(i)->count() == 1, qPrintable(QStringLiteral("object %1").arg(i)));

    // A group alone does not take its parameters with it.
    Parametr parametr(QStringLiteral("P"), 0, 4, QString(), QString(), QString(), -1, false);
    QSignalSpy parametrDestroyed(&parametr, &QObject::destroyed);
    auto *group = new ParametrGroup(QStringLiteral("G"));
    group->addParametr(&parametr);
    delete group;
    QCOMPARE(parametrDestroyed.count(), 0);
}

void tst_Model::groupSetNameAlwaysEmits()
{
    ParametrGroup group(QStringLiteral("Связь"));
    QSignalSpy spy(&group, &ParametrGroup::nameChanged);
    group.setName(QStringLiteral("Связь"));
    group.setName(QStringLiteral("SMS"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Связь"));
    QCOMPARE(group.property("name").toString(), QStringLiteral("SMS"));
}

void tst_Model::chipLookup_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("eepromSize");
    QTest::addColumn<int>("pageSize");

    QTest::newRow("upper case") << "ATXMEGA32A4U" << "ATXMEGA32A4U" << 63 << 1024 << 32;
    QTest::newRow("empty is the default chip") << "" << "atxmega32a4u" << 63 << 1024 << 32;
    QTest::newRow("4k row, not the plain one") << "at90usb1287-4k" << "at90usb1287-4k" << 7 << 4096 << 128;
    QTest::newRow("first row") << "at89c51snd1c" << "at89c51snd1c" << 0 << 0 << 0;
    QTest::newRow("avr32 known without eeprom") << "at32uc3a0128" << "at32uc3a0128" << 19 << 0 << 0;
    QTest::newRow("last row") << "atxmega32c4" << "atxmega32c4" << 76 << 1024 << 32;
    QTest::newRow("unknown") << "atmega328p" << "atmega328p" << -1 << 0 << 0;
    QTest::newRow("extra characters") << "atxmega32a4u " << "atxmega32a4u " << -1 << 0 << 0;
}

void tst_Model::chipLookup()
{
    QFETCH(QString, chip);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(int, eepromSize);
    QFETCH(int, pageSize);

    QCOMPARE(dfuTargetCount(), 77);
    Device device(nullptr, QStringLiteral("ID"), QStringLiteral("Модем"), 16, 0x3EB, 0x2FE4, chip);
    QCOMPARE(device.chip(), name);
    QCOMPARE(device.chipIndex(), index);
    QCOMPARE(device.isChipKnown(), index >= 0);
    QCOMPARE(device.eepromMemorySize(), eepromSize);
    QCOMPARE(device.eepromPageSize(), pageSize);
}

QTEST_GUILESS_MAIN(tst_Model)
#include "tst_model.moc"
