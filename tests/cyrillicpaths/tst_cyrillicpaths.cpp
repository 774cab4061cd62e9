/*
 * Drives the main window, the station window and the station program with files whose folders and
 * names are Cyrillic, and checks that these are written, found again and named correctly on disk.
 * init() gives each test a fresh home folder, and the window tests click the buttons while
 * ModalAnswerer, fed by fileAnswers(), picks files and notes what each dialog showed.
 * writeSetAndTable() prepares a parameter file, a values table and a matching EEPROM image. The
 * USB test bed is shared by the whole run, so a test that plugs a modem unplugs it through a
 * guard.
 */
#include <memory>

#include <QtTest>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextCodec>
#include <QToolButton>
#include <QTreeWidget>

#include "files/appbasename.h"
#include "app/devicelinkwiring.h"
#include "ui/settings.h"
#include "link/threadusb.h"
#include "model/hexcodec.h"
#include "files/parametrfile.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "ui/parametrwidget.h"
#include "ui/setupdevice.h"
#include "ui/stationwindow.h"
#include "tests/support/eepromimage.h"
#include "tests/support/fakedfu.h"
#include "tests/support/modalanswerer.h"
#include "tests/support/rawnames.h"
#include "tests/support/testmodel.h"
#include "tests/support/windowtestdir.h"
#include "tools/virtualmodem/usbtestbed.h"

namespace {

const QString Fixture = QStringLiteral("mainflow/mainflow.xml");
// Holds a space besides the Cyrillic letters, so paths built from it exercise both.
const QString Desktop = QStringLiteral("Рабочий стол");
const QString Modems = QStringLiteral("Модемы");
const QString SetName = QStringLiteral("мой набор.sdp");
const QString TableName = QStringLiteral("таблица значений.csv");
// Where the fixture's model keeps its APN: base offset 0x10, a field of 0x20 bytes.
const int ApnAt = 16, ApnLen = 32;

// Finds a row by the text of its label and skips rows hidden within the window. Returns null when
// there is no such row yet, which lets callers poll it until the page is filled.
QLineEdit *editorOf(QWidget &window, const QString &name)
{
    for (ParametrWidget *row : window.findChildren<ParametrWidget *>()) {
        if (row->isVisibleTo(&window) && row->findChild<QLabel *>("name")->text() == name)
            return row->findChild<QLineEdit *>("value");
    }
    return nullptr;
}

// What a file dialog showed when it opened: its folder and the name proposed.
struct SeenDialog
{
    QString folder;
    QString name;
};

// Answers each file dialog with the file answer() gives for it, noting what it showed first.
std::function<void(QWidget *)> fileAnswers(QList<SeenDialog> *seen, const std::function<QString(const SeenDialog &)> &answer)
{
    // The returned function keeps the pointer to the list and a copy of answer, so the list must
    // outlive the answerer that uses it. The tests declare seen first for this reason.
    return [seen, answer](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        // Other widgets, such as message boxes, are not handled here.
        if (!dialog)
            return;
        // Taken before the dialog is answered, since choosing a file changes the folder and name
        // it shows. fileNameEdit is the name field inside Qt's own file dialog, so this needs the
        // dialog drawn by Qt and not a native one.
        const SeenDialog shown{dialog->directory().absolutePath(),
                               dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text()};
        seen->append(shown);
        // An empty path stands for a user who cancels.
        const QString path = answer(shown);
        if (path.isEmpty())
            dialog->reject();
        else
            chooseFile(dialog, path);
    };
}

// The model's file with its defaults and a values table keyed by the version, in folder; false when not written.
bool writeSetAndTable(const QString &description, const QString &set, const QString &table, QByteArray *image)
{
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    ConfigReader reader;
    reader.read(description, devices, title, helpUrl);
    // Covers the early return as well as the last one, where the model is still needed while
    // saveParametrFile() runs.
    const auto freeModels = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = Device::findById(devices, QStringLiteral("GSM1"));
    // The result of read() is not looked at; a description that yields no GSM1 model ends here,
    // before the image or a file is touched.
    if (!model)
        return false;
    // The modem holds the model's id and defaults.
    *image = QByteArray(2048, char(0xFF));
    putField(*image, 0, model->baseOffset(), model->id());
    for (Parametr *parametr : model->parametrs()) {
        // The value is set to the default first, so the saved file and the image hold the same
        // values.
        parametr->setValue(parametr->defaultValue());
        // For the APN this is 16 + 0 with length 32, bytes 16 to 47, the range that ApnAt and
        // ApnLen describe.
        putField(*image, model->baseOffset() + parametr->offset(), parametr->len(), parametr->value());
    }
    QFile file(table);
    const QByteArray text = QStringLiteral("Версия,APN\n1.00,apn.from.table\n").toUtf8();
    // The table is opened only once the parameter file is saved. The length is compared in UTF-8
    // bytes, where a Cyrillic letter takes two. Leaving the function closes the table, so its text
    // is on disk for whoever reads it next.
    return saveParametrFile(set, model) && file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class tst_CyrillicPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void mainWindowSavesAndOpens();
    void mainWindowSavesModemValues();
    void stationWindowReadsAndExports();
    void stationProgramTakesCyrillicArguments();

private:
    // Made once in initTestCase(), after the check for the wrapper, and shared by the tests.
    std::unique_ptr<UsbTestbed> bus;
    // Replaced for each test; dropping it deletes the folder with the files saved there.
    std::unique_ptr<QTemporaryDir> home;
    // Full path of the Modems folder inside the current home, set by init().
    QString folder;
    // HOME as it was before init() first changed it, kept as raw bytes and put back at the end.
    QByteArray savedHome;
};

void tst_CyrillicPaths::initTestCase()
{
    // Makes sure the compiled-in resources are registered even when they are linked from a static
    // library.
    Q_INIT_RESOURCE(resources);
    // Set before a window is made. The description that two of the tests open,
    // config/sdcyrillic.xml, carries the same word.
    appBaseName = QStringLiteral("sdcyrillic");
    QVERIFY2(UsbTestbed::isUnderWrapper(), "run this test under umockdev-wrapper");
    bus.reset(new UsbTestbed);
    savedHome = qgetenv("HOME");
}

void tst_CyrillicPaths::cleanupTestCase()
{
    qputenv("HOME", savedHome);
    bus.reset();
}

void tst_CyrillicPaths::init()
{
    // The user's home is the desktop folder itself: its name, with its space, is where the dialogs start.
    home.reset(new QTemporaryDir);
    QVERIFY(home->isValid());
    const QString desktop = home->filePath(Desktop);
    folder = desktop + QLatin1Char('/') + Modems;
    // Creates the desktop folder on the way, since the temporary folder starts out empty.
    QVERIFY(QDir().mkpath(folder));
    // Environment values are bytes, so the path is encoded the way Qt encodes file names. It must
    // be set before a test opens a window or starts a program.
    qputenv("HOME", QFile::encodeName(desktop));
}

void tst_CyrillicPaths::cleanup()
{
    home.reset();
}

void tst_CyrillicPaths::mainWindowSavesAndOpens()
{
    const QString desktop = home->filePath(Desktop);
    const QString set = folder + QLatin1Char('/') + SetName;
    // The template settings give the window a GSM1 model to edit, as this test plugs no modem.
    // They have to be in place before the window is made.
    WindowTestDir dir(Fixture, {{SettingsKey::TemplateMode, true}, {SettingsKey::TemplateId, QStringLiteral("GSM1")},
                                {SettingsKey::SaveState, true}});
    QList<SeenDialog> seen;
    {
        SetupDevice window;
        window.show();
        // Waits for the row before using it, because the editor may not exist right after show().
        QTRY_VERIFY(editorOf(window, QStringLiteral("APN")));
        QLineEdit *apn = editorOf(window, QStringLiteral("APN"));
        apn->setText(QStringLiteral("m2m.cyrillic"));

        // Saved into the Cyrillic folder from the home folder the dialog starts in.
        {
            // Set up before the click, so it is there to answer the dialog the click opens. Its
            // block ends before the next answerer is made.
            ModalAnswerer answerer(fileAnswers(&seen, [&](const SeenDialog &) { return set; }));
            QTest::mouseClick(window.findChild<QToolButton *>("writeToButton"), Qt::LeftButton);
            QTRY_VERIFY(QFile::exists(set));
            QCOMPARE(answerer.boxes.size(), 0);
        }
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.at(0).folder, desktop);
        QVERIFY2(seen.at(0).name.endsWith(QStringLiteral(".sdp")), qPrintable(seen.at(0).name));
        // QFile::exists() alone would also accept a wrongly encoded name, since Qt would encode it
        // the same way for both writing and looking. Comparing with the UTF-8 bytes catches that.
        QVERIFY2(rawNames(folder).contains(SetName.toUtf8()), rawNames(folder).join(' ').constData());
        QVERIFY(rawNames(desktop).contains(Modems.toUtf8()));

        // Opened again from there: the dialog starts in the file's folder, and the value comes back.
        apn->setText(QStringLiteral("other"));
        {
            ModalAnswerer answerer(fileAnswers(&seen, [&](const SeenDialog &) { return set; }));
            // A message box that asks about the changed value is answered with Discard, so that
            // opening can go on.
            answerer.reply = QMessageBox::Discard;
            QTest::mouseClick(window.findChild<QToolButton *>("readFromButton"), Qt::LeftButton);
            // The editor is looked up again on each try instead of going through apn, because
            // opening a file may rebuild the rows.
            QTRY_COMPARE(editorOf(window, QStringLiteral("APN"))->text(), QStringLiteral("m2m.cyrillic"));
        }
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1).folder, folder);
        window.close();
    }
    // The folder is kept in the settings and offered by the next window.
    QCOMPARE(WindowTestDir::setting(SettingsKey::LastFolder).toString(), folder);
    SetupDevice again;
    again.show();
    // The empty answer cancels the dialog; only the folder it starts in matters. seen goes on from
    // the first window, which makes this its third entry.
    ModalAnswerer answerer(fileAnswers(&seen, [](const SeenDialog &) { return QString(); }));
    QTest::mouseClick(again.findChild<QToolButton *>("readFromButton"), Qt::LeftButton);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.at(2).folder, folder);
}

// A plugged modem's values saved from the page into the Cyrillic folder.
void tst_CyrillicPaths::mainWindowSavesModemValues()
{
    WindowTestDir dir(Fixture);
    QVERIFY(FakeDfu::install());
    QByteArray image;
    // Only the image is wanted here; the two files are written along with it and not used again.
    QVERIFY(writeSetAndTable(QStringLiteral("config/sdcyrillic.xml"), folder + QStringLiteral("/unused.sdp"),
                             folder + QStringLiteral("/unused.csv"), &image));
    // Put into the image alone, after the parameter file was saved with the defaults, so the
    // editor should get this text from the modem.
    putField(image, ApnAt, ApnLen, QStringLiteral("m2m.modem"));
    QVERIFY(FakeDfu::setEeprom(image));

    // The link goes after the window, as the program makes them.
    SetupDevice window;
    // Being declared after window, the link is destroyed before it, so the window it is wired to
    // still exists while it shuts down.
    ThreadUSB link;
    wireDeviceLink(&link, &window);
    window.show();
    const int modem = bus->plug(0x03eb, 0x2fe4);
    QVERIFY2(modem > 0, qPrintable(bus->error()));
    // The guard comes after link and window and so runs before either is destroyed, also when a
    // check fails.
    const auto unplug = qScopeGuard([this, modem] { bus->unplug(modem); });
    // The editor is tested for null before its text is read, because the rows are not there until
    // the model is known.
    QTRY_VERIFY_WITH_TIMEOUT(editorOf(window, QStringLiteral("APN"))
                                     && editorOf(window, QStringLiteral("APN"))->text() == QStringLiteral("m2m.modem"),
                             30000);

    const QString saved = folder + QStringLiteral("/модем 1.sdp");
    QList<SeenDialog> seen;
    ModalAnswerer answerer(fileAnswers(&seen, [&](const SeenDialog &) { return saved; }));
    QTest::mouseClick(window.findChild<QToolButton *>("writeToButton"), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(saved));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.at(0).folder, home->filePath(Desktop));
    QVERIFY2(rawNames(folder).contains(QStringLiteral("модем 1.sdp").toUtf8()), rawNames(folder).join(' ').constData());
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const ParametrFileData data = scanParametrFile(&file);
    QCOMPARE(data.id, QStringLiteral("GSM1"));
    // Filled with zeros, so the APN found below can only come from the hex text of the saved file.
    QByteArray back(2048, '\0');
    hexToImage(data.hex, back.data(), 2048);
    QVERIFY(back.mid(ApnAt, ApnLen).startsWith("m2m.modem"));
}

void tst_CyrillicPaths::stationWindowReadsAndExports()
{
    WindowTestDir dir(Fixture);
    QVERIFY(FakeDfu::install());

    // The file and its table, both in the Cyrillic folder.
    const QString set = folder + QLatin1Char('/') + SetName;
    const QString table = folder + QLatin1Char('/') + TableName;
    QByteArray image;
    QVERIFY(writeSetAndTable(QStringLiteral("config/sdcyrillic.xml"), set, table, &image));
    // The modem starts with the default APN; the value from the table must replace it during the
    // run.
    QVERIFY(FakeDfu::setEeprom(image));

    // Plugged before the station window exists, so the station has to find a modem that is already
    // there.
    const int modem = bus->plug(0x03eb, 0x2fe4);
    QVERIFY2(modem > 0, qPrintable(bus->error()));
    const auto unplug = qScopeGuard([this, modem] { bus->unplug(modem); });

    StationWindow window;
    window.show();
    QList<SeenDialog> seen;
    // Handed out in order: the first dialog gets the parameter file, the second the table. The
    // clicks below must keep that order. Once the list is empty, the export dialog is answered
    // with its own folder and name.
    QList<QString> answers{set, table};
    ModalAnswerer answerer(fileAnswers(&seen, [&](const SeenDialog &shown) {
        // The export keeps the name it proposes.
        return answers.isEmpty() ? shown.folder + QLatin1Char('/') + shown.name : answers.takeFirst();
    }));
    QTest::mouseClick(window.findChild<QPushButton *>("fileButton"), Qt::LeftButton);
    QTRY_COMPARE(window.findChild<QLineEdit *>("fileEdit")->text(), set);
    QTest::mouseClick(window.findChild<QPushButton *>("tableButton"), Qt::LeftButton);
    QTRY_COMPARE(window.findChild<QLineEdit *>("tableEdit")->text(), table);
    QCOMPARE(answerer.boxes.size(), 0);
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).folder, home->filePath(Desktop));
    // The second dialog starts where the first file was picked, no longer in the home folder.
    QCOMPARE(seen.at(1).folder, folder);

    QTest::mouseClick(window.findChild<QPushButton *>("startButton"), Qt::LeftButton);
    auto *exportButton = window.findChild<QPushButton *>("exportButton");
    QTRY_VERIFY_WITH_TIMEOUT(exportButton->isEnabled(), 60000);
    // The table's row reached the modem.
    const auto outcome = [&window] {
        const QTreeWidgetItem *item = window.findChild<QTreeWidget *>("journalView")->topLevelItem(0);
        QStringList cells;
        for (int column = 0; item && column < item->columnCount(); ++column)
            cells.append(item->text(column));
        return cells.join(QStringLiteral(" | "));
    };
    QTRY_VERIFY2(FakeDfu::eeprom().mid(ApnAt, ApnLen).startsWith("apn.from.table"), qPrintable(outcome()));

    QTest::mouseClick(exportButton, Qt::LeftButton);
    QTRY_COMPARE(seen.size(), 3);
    QCOMPARE(seen.at(2).folder, folder);
    QVERIFY2(seen.at(2).name.startsWith(QStringLiteral("станция-")) && seen.at(2).name.endsWith(QStringLiteral(".csv")),
             qPrintable(seen.at(2).name));
    // The test does not choose this name, so it is taken from what the dialog proposed.
    const QString exported = folder + QLatin1Char('/') + seen.at(2).name;
    QTRY_VERIFY(QFile::exists(exported));
    QVERIFY2(rawNames(folder).contains(seen.at(2).name.toUtf8()), rawNames(folder).join(' ').constData());
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.contains(QStringLiteral("GSM1")), qPrintable(text));

    QTest::mouseClick(window.findChild<QPushButton *>("stopButton"), Qt::LeftButton);
    window.close();
    // Closing may not take effect at once, so the window is given time to disappear before it is
    // destroyed.
    QTRY_VERIFY(!window.isVisible());
}

// The station program itself, given the file and its table by names relative to a Cyrillic folder.
void tst_CyrillicPaths::stationProgramTakesCyrillicArguments()
{
    // Holds the program's config and log folders, apart from the Cyrillic folder it is started in,
    // so -C and the file arguments are resolved against different places.
    QTemporaryDir workspace;
    QVERIFY(workspace.isValid());
    QVERIFY(QDir(workspace.path()).mkpath(QStringLiteral("config")) && QDir(workspace.path()).mkpath(QStringLiteral("log")));
    // Copied as setupdevice.xml, because the appBaseName set in this test does not reach another
    // process.
    QVERIFY(QFile::copy(QStringLiteral(SD_TESTDATA "/") + Fixture, workspace.filePath(QStringLiteral("config/setupdevice.xml"))));
    const QString set = folder + QLatin1Char('/') + SetName;
    QByteArray image;
    QVERIFY(writeSetAndTable(workspace.filePath(QStringLiteral("config/setupdevice.xml")), set,
                             folder + QLatin1Char('/') + TableName, &image));

    QProcess station;
    // The relative arguments count from here: Modems and SetName together lead to the same file as
    // set.
    station.setWorkingDirectory(home->filePath(Desktop));
    station.start(QStringLiteral(STATION), {QStringLiteral("-C"), workspace.path(), Modems + QLatin1Char('/') + SetName,
                                            QStringLiteral("--values"), Modems + QLatin1Char('/') + TableName});
    // Runs on failure too. Waiting for the end makes sure the program is gone before its workspace
    // is deleted.
    const auto stop = qScopeGuard([&station] {
        station.kill();
        station.waitForFinished();
    });
    // Opens the log anew on each call, as the program keeps adding to it; until the file exists
    // the result is empty.
    const auto log = [&workspace] {
        QFile file(workspace.filePath(QStringLiteral("log/setupdevice-station.log")));
        return file.open(QIODevice::ReadOnly) ? QTextCodec::codecForName("CP1251")->toUnicode(file.readAll()) : QString();
    };
    // Both files were found and read: the station is ready with the table's one row.
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("Станция готова: %1 Модель GSM1; строк в таблице: 1;").arg(set)),
                              qPrintable(log().right(1500)), 60000);
}

// The tests create real windows, so they need the full application object.
QTEST_MAIN(tst_CyrillicPaths)
#include "tst_cyrillicpaths.moc"
