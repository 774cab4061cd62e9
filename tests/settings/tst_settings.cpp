/*
 * Checks the program's switches at both levels: SettingsStore, which reads and writes an INI file,
 * and the Settings dialog, whose check boxes edit a store. The file path is relative, so before
 * each run init() makes a fresh temporary directory current, and no test sees the file of another.
 * Tests prepare the file through QSettings or as raw bytes, act through setters or button clicks,
 * then read the result back with a separate object to prove that it left the one under test.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>

#include "files/appbasename.h"
#include "ui/settings.h"
#include "files/settingsstore.h"

namespace {

// The same file that the program derives from appBaseName in initTestCase(); the two names have to
// change together.
const QString ini = QStringLiteral("config/settingstest.ini");

// Reads past the classes under test. A missing key or file gives an invalid QVariant, which
// dialogButtons() uses to tell "not written" from "false".
QVariant stored(const QString &key)
{
    return QSettings(ini, QSettings::IniFormat).value(key);
}

// Writes the bytes as given, without the quoting and escaping of QSettings, to stand for a file
// edited by hand.
void writeRaw(const QByteArray &text)
{
    // A fresh test directory has no config folder, and QFile does not create one.
    QDir().mkpath(QStringLiteral("config"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void absentFileGivesAllFalse();
    void setterWritesAllSwitches_data();
    void setterWritesAllSwitches();
    void textIsConvertedToBool_data();
    void textIsConvertedToBool();
    void dialogTexts_data();
    void dialogTexts();
    void dialogButtons_data();
    void dialogButtons();
    void storeWritesThrough_data();
    void storeWritesThrough();
    void storeFileMatchesFixture();
    void dialogEditsItsStore_data();
    void dialogEditsItsStore();
    void stationKeys_data();
    void stationKeys();

private:
    // Holds the directory of the current run; reset() deletes the one before it.
    QScopedPointer<QTemporaryDir> dir;
};

void tst_Settings::initTestCase()
{
    appBaseName = QStringLiteral("settingstest");
}

void tst_Settings::init()
{
    // Qt Test calls init() before each data row as well, so rows of one test do not share a file
    // either.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    QVERIFY(QDir::setCurrent(dir->path()));
}

void tst_Settings::absentFileGivesAllFalse()
{
    QCOMPARE(Settings::fileName(), QStringLiteral("./config/settingstest.ini"));
    // The shared object is created on first use and handed out again afterwards. It has no parent,
    // so no window deletes it.
    Settings *shared = Settings::instance();
    QCOMPARE(Settings::instance(), shared);
    QVERIFY(!shared->parent());
    QVERIFY(!shared->isTemplateMode());
    QVERIFY(!shared->isConfirmOP());
    QVERIFY(!shared->isSaveState());
    const auto boxes = shared->findChildren<QCheckBox *>();
    QCOMPARE(boxes.size(), 3);
    for (const QCheckBox *box : boxes)
        QVERIFY(!box->isChecked());
    // Reading the defaults, and even building the dialog, must not create the file.
    QVERIFY(!QFile::exists(ini));
}

void tst_Settings::setterWritesAllSwitches_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("templateMode");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("saveState");

    // The file starts with main/confirm true and the keys of the other parts.
    QTest::newRow("template on") << "setTemplateMode" << true << true << true << false;
    // The last three columns are the state of all switches after one setter. Here confirm starts
    // as true and is turned off, so nothing stays on.
    QTest::newRow("confirm off") << "setConfirmOP" << false << false << false << false;
    QTest::newRow("save state on") << "setSaveState" << true << false << true << true;
}

void tst_Settings::setterWritesAllSwitches()
{
    QFETCH(QString, setter);
    QFETCH(bool, value);
    QFETCH(bool, templateMode);
    QFETCH(bool, confirm);
    QFETCH(bool, saveState);

    // The length is passed explicitly because the data starts with a zero byte, at which a plain C
    // string would end.
    const QByteArray splitter("\x00\x01\xff", 3);
    {
        // The inner scope matters: QSettings writes its changes when it is destroyed, so the file
        // is complete before Settings reads it.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(QStringLiteral("main/confirm"), true);
        file.setValue(QStringLiteral("template/devID"), QStringLiteral("KVT2"));
        file.setValue(QStringLiteral("main/geometry"), QRect(1, 2, 300, 400));
        file.setValue(QStringLiteral("main/splitterSizes"), splitter);
        file.setValue(QStringLiteral("template/geometry"), QRect(5, 6, 700, 800));
    }
    Settings settings;
    // Shows that the dialog took the file's value at construction; otherwise the later checks
    // could pass on defaults.
    QVERIFY(settings.isConfirmOP());
    if (setter == QLatin1String("setTemplateMode"))
        settings.setTemplateMode(value);
    else if (setter == QLatin1String("setConfirmOP"))
        settings.setConfirmOP(value);
    else
        settings.setSaveState(value);

    QCOMPARE(settings.isTemplateMode(), templateMode);
    QCOMPARE(settings.isConfirmOP(), confirm);
    QCOMPARE(settings.isSaveState(), saveState);
    // One setter writes all three switches, so the two that were not touched are in the file too,
    // with their present values.
    QCOMPARE(stored(QStringLiteral("main/template")), QVariant(templateMode));
    QCOMPARE(stored(QStringLiteral("main/confirm")), QVariant(confirm));
    QCOMPARE(stored(QStringLiteral("main/save_state")), QVariant(saveState));
    // Keys owned by other parts of the program must survive the write, including those that share
    // the "main" group with the switches.
    QCOMPARE(stored(QStringLiteral("template/devID")), QVariant(QStringLiteral("KVT2")));
    QCOMPARE(stored(QStringLiteral("main/geometry")), QVariant(QRect(1, 2, 300, 400)));
    QCOMPARE(stored(QStringLiteral("main/splitterSizes")), QVariant(splitter));
    QCOMPARE(stored(QStringLiteral("template/geometry")), QVariant(QRect(5, 6, 700, 800)));
}

void tst_Settings::textIsConvertedToBool_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");

    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    // These are the rules QVariant uses for text: empty, "0" and "false" in any letter case are
    // false, and other text such as "2" or "yes" is true.
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_Settings::textIsConvertedToBool()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);

    // All three switches get the same text, so one row checks the conversion for each of them.
    writeRaw("[main]\ntemplate=" + text + "\nconfirm=" + text + "\nsave_state=" + text + "\n");
    Settings settings;
    QCOMPARE(settings.isTemplateMode(), expected);
    QCOMPARE(settings.isConfirmOP(), expected);
    QCOMPARE(settings.isSaveState(), expected);
    QCOMPARE(settings.findChild<QCheckBox *>(QStringLiteral("confirmOP"))->isChecked(), expected);
}

void tst_Settings::dialogTexts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("window") << "Settings" << QByteArray("windowTitle") << "Настройки программы";
    QTest::newRow("groupBox") << "groupBox" << QByteArray("title") << "Настройка поведения программы";
    QTest::newRow("saveState") << "saveState" << QByteArray("text") << "Сохранение состояния программы при закрытии";
    // The letter й is spelled here as и followed by a combining breve, U+0306. QString compares
    // code units, so the single-character form would look the same and fail.
    QTest::newRow("confirmOP") << "confirmOP" << QByteArray("text")
                               << QString::fromUtf8("Режим вывода сообщени\u0438\u0306 операци\u0438\u0306 записи/чтения");
    QTest::newRow("templateMode") << "templateMode" << QByteArray("text") << "Режим редактирования шаблонов";
}

void tst_Settings::dialogTexts()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QString, text);

    Settings settings;
    // findChild() searches below an object and never returns the object itself, so the window's
    // own title needs this branch.
    QObject *item = object == settings.objectName() ? &settings : settings.findChild<QObject *>(object);
    QVERIFY(item);
    QCOMPARE(item->property(property.constData()).toString(), text);
}

void tst_Settings::dialogButtons_data()
{
    QTest::addColumn<bool>("ok");

    QTest::newRow("Ok") << true;
    QTest::newRow("Cancel") << false;
}

void tst_Settings::dialogButtons()
{
    QFETCH(bool, ok);

    Settings settings;
    QCOMPARE(settings.size(), QSize(377, 190));
    QCOMPARE(settings.layout()->contentsMargins(), QMargins(3, 3, 3, 9));
    bool answered = false;
    // exec() blocks in its own event loop, so the clicks are queued beforehand and run once the
    // dialog is open.
    QTimer::singleShot(0, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        QCOMPARE(dialog, &settings);
        // The box starts unchecked, so this click turns confirm on; the button then decides
        // whether that choice is kept.
        dialog->findChild<QCheckBox *>(QStringLiteral("confirmOP"))->click();
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        answered = true;
    });
    QCOMPARE(settings.exec(), ok ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // Shows that the dialog was closed by the queued clicks, with the modal check inside them
    // passed.
    QVERIFY(answered);

    // Cancel must not even create the file. Ok writes the untouched switches as well, so template
    // is stored as false.
    QCOMPARE(QFile::exists(ini), ok);
    QCOMPARE(stored(QStringLiteral("main/confirm")), ok ? QVariant(true) : QVariant());
    QCOMPARE(stored(QStringLiteral("main/template")), ok ? QVariant(false) : QVariant());
    QCOMPARE(settings.isConfirmOP(), ok);
    // A cancelled choice must not reach the file with the next change of another switch.
    settings.setSaveState(true);
    // setSaveState() writes all switches. After Cancel, confirm must go out as false, not as the
    // box was left by the click.
    QCOMPARE(stored(QStringLiteral("main/confirm")), QVariant(ok));
}

void tst_Settings::storeWritesThrough_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QString>("box");

    QTest::newRow("template") << "setTemplateMode" << "templateMode";
    QTest::newRow("confirm") << "setConfirmOP" << "confirmOP";
    QTest::newRow("save state") << "setSaveState" << "saveState";
}

void tst_Settings::storeWritesThrough()
{
    QFETCH(QString, setter);
    QFETCH(QString, box);

    // The journal address and the template's device are not switches, and both must still be there
    // after a setter has written the file.
    writeRaw("[main]\njournal=postgresql://line@db/journal\n[template]\ndevID=KVT2\n");
    SettingsStore store;
    QCOMPARE(store.journal(), QStringLiteral("postgresql://line@db/journal"));
    QSignalSpy changed(&store, &SettingsStore::changed);
    if (setter == QLatin1String("setTemplateMode"))
        store.setTemplateMode(true);
    else if (setter == QLatin1String("setConfirmOP"))
        store.setConfirmOP(true);
    else
        store.setSaveState(true);
    // One call gives one signal, though the write covers all the switches.
    QCOMPARE(changed.count(), 1);

    // A second store reads the file while the first is still alive, so the setter must have
    // written at once and not on destruction.
    const SettingsStore reread;
    QCOMPARE(reread.isTemplateMode(), setter == QLatin1String("setTemplateMode"));
    QCOMPARE(reread.isConfirmOP(), setter == QLatin1String("setConfirmOP"));
    QCOMPARE(reread.isSaveState(), setter == QLatin1String("setSaveState"));
    QCOMPARE(reread.journal(), store.journal());
    QCOMPARE(stored(QStringLiteral("template/devID")), QVariant(QStringLiteral("KVT2")));

    // A dialog made without a store of its own shows what the file holds: exactly the box that
    // belongs to the setter is checked.
    const Settings dialog;
    for (const QCheckBox *each : dialog.findChildren<QCheckBox *>())
        QCOMPARE(each->isChecked(), each->objectName() == box);
}

void tst_Settings::storeFileMatchesFixture()
{
    // SD_TESTDATA is a string literal, joined with the rest of the path by the preprocessor's
    // rules for adjacent literals. The path does not depend on the current directory, which init()
    // has changed.
    QFile fixture(QStringLiteral(SD_TESTDATA "/settings/switches.ini"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();

    SettingsStore store;
    QCOMPARE(SettingsStore::fileName(), QStringLiteral("./config/settingstest.ini"));
    store.setSwitches(true, false, true);
    QFile written(ini);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Compared byte for byte, so key order, spelling of values and line ends are all fixed by the
    // fixture.
    QCOMPARE(written.readAll(), expected);

    // A file written by hand in that form is read back the same.
    store.setSwitches(false, true, false);
    writeRaw(expected);
    store.reload();
    QVERIFY(store.isTemplateMode());
    QVERIFY(!store.isConfirmOP());
    QVERIFY(store.isSaveState());
}

void tst_Settings::dialogEditsItsStore_data()
{
    QTest::addColumn<bool>("ok");

    QTest::newRow("Ok") << true;
    QTest::newRow("Cancel") << false;
}

void tst_Settings::dialogEditsItsStore()
{
    QFETCH(bool, ok);

    // Declared before the dialog, which keeps a pointer to it and so must be destroyed first.
    SettingsStore store;
    Settings settings(nullptr, &store);
    QCOMPARE(settings.store(), &store);
    // Changed after the dialog was made: it must show the store as it is when opened.
    store.setConfirmOP(true);
    bool shownConfirm = false;
    QTimer::singleShot(0, this, [&] {
        // Taken while the dialog is open. The value is checked after exec() returns, where a
        // failure ends the test itself and not just this lambda.
        shownConfirm = settings.findChild<QCheckBox *>(QStringLiteral("confirmOP"))->isChecked();
        settings.findChild<QCheckBox *>(QStringLiteral("templateMode"))->click();
        auto *buttons = settings.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    // Created after setConfirmOP(), so that change is not counted. The queued clicks cannot run
    // before exec().
    QSignalSpy changed(&store, &SettingsStore::changed);
    settings.exec();
    QVERIFY(shownConfirm);
    // Ok passes the whole set of switches to the store in one step and gives one signal; Cancel
    // gives none.
    QCOMPARE(changed.count(), ok ? 1 : 0);
    QCOMPARE(store.isTemplateMode(), ok);
    QVERIFY(store.isConfirmOP());
    // A new store reads the file, so this checks what was saved and not what the first store
    // remembers.
    QCOMPARE(SettingsStore().isTemplateMode(), ok);
    // After Cancel the clicked box is set back to the store's value.
    QCOMPARE(settings.findChild<QCheckBox *>(QStringLiteral("templateMode"))->isChecked(), ok);
}

void tst_Settings::stationKeys_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("socketTwo");

    // With no keys at all the separator is a semicolon and a socket has an empty name.
    QTest::newRow("nothing set") << QByteArray() << ";" << "";
    // The comma is quoted because QSettings splits an unquoted one into a list of strings.
    QTest::newRow("comma") << QByteArray("[station]\nexportSeparator=\",\"\n") << "," << "";
    // Just the comma and the semicolon are accepted; another character falls back to the
    // semicolon.
    QTest::newRow("neither comma nor semicolon") << QByteArray("[station]\nexportSeparator=|\n") << ";" << "";
    // The name is plain UTF-8, as an editor would save it. The quotes keep the outer spaces in the
    // value, so the store has to trim them.
    QTest::newRow("sockets named by hand in UTF-8") << QByteArray("[sockets]\n1-1=\xd0\x93\xd0\xbd\xd0\xb5\xd0\xb7\xd0\xb4\xd0\xbe 1\n"
                                                 "1-2=\"  \xd0\x93\xd0\xbd\xd0\xb5\xd0\xb7\xd0\xb4\xd0\xbe 2 \"\n")
                                   << ";" << "Гнездо 2";
    // The same name in the escaped form QSettings uses for characters outside ASCII. Both forms
    // must give the same text.
    QTest::newRow("socket named by Qt") << QByteArray("[sockets]\n1-2=\\x413\\x43d\\x435\\x437\\x434\\x43e 2\n")
                                        << ";" << "Гнездо 2";
    // Trimming leaves nothing of a name made of spaces, so it counts as not set.
    QTest::newRow("blank name") << QByteArray("[sockets]\n1-2=\"   \"\n") << ";" << "";
}

// The station's keys are read with the switches: the export's separator and the hub sockets' names.
void tst_Settings::stationKeys()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, separator);
    QFETCH(QString, socketTwo);

    // For the first row this writes an empty file, which must act like one without these keys.
    writeRaw(text);
    SettingsStore store;
    QCOMPARE(QString(store.exportSeparator()), separator);
    QCOMPARE(store.socketName(QStringLiteral("1-2")), socketTwo);
    // Socket 1-3 appears in none of the rows, so its name must be empty even when a neighbour has
    // one.
    QCOMPARE(store.socketName(QStringLiteral("1-3")), QString());
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
