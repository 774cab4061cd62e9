/*
 * Runs the companion command-line tool as a child process and checks its exit code, its text or
 * JSON output and the files and EEPROM bytes it leaves. Commands on files go through runTool.
 * Commands on a modem run in a Workspace, a temporary directory where a virtual modem serves an
 * ordinary file as its EEPROM, so a test can prepare the bytes and compare them later. DemoModels
 * supplies the models from which expected values, parameter files and images are built.
 * Long-running commands are kept in RunningTool or GroupLeaderProcess and steered by signals or a
 * control FIFO.
 */
#include <QtTest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <csignal>


#include "files/eeprombackup.h"
#include "files/fleettable.h"
#include "files/parametrfile.h"
#include "files/valuestable.h"
#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/childrun.h"
#include "tests/support/eepromimage.h"
#include "tests/support/groupleaderprocess.h"
#include "tests/support/rawnames.h"
#include "tests/support/testmodel.h"

namespace {

// The macro is a string literal joined to the next one at compile time. The trailing slash lets
// callers append a bare file name.
const QString CheckData = QStringLiteral(SD_TESTDATA "/companion/check/");
// A relative name: the virtual modem gets it as an argument and runs in the workspace, while
// Workspace::control opens the same file by its full path.
const QString ControlFifo = QStringLiteral("control");

struct Run
{
    // Stays -1 when runBeside gives up on a run that timed out or crashed, so such a run can't
    // match the codes 0, 1 and 2 that the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool with no virtual modem beside it, for commands that work on files or must be
// refused before a modem is needed. Throughout the tests 0 stands for success or no difference, 1
// for a finding, a difference or a refusal, and 2 for wrong usage or input that can't be used.
Run runTool(const QStringList &arguments, const QString &workDir = QString())
{
    const ChildRun child = runChild(QStringLiteral(COMPANION), arguments, QByteArray(), QProcessEnvironment(), workDir);
    return {child.exitCode, QString::fromUtf8(child.out), QString::fromUtf8(child.err)};
}

// Output that is not a JSON object gives an empty object. Lookups in it return defaults such as ""
// and 0, so the test fails on a comparison and not on a crash.
QJsonObject jsonOf(const Run &run)
{
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

// Parameters by name and the values they are given.
using Values = QList<QPair<QString, QString>>;

const QString Apn = QStringLiteral("Точка доступа (APN)");

// The demo models as the program reads them, for as long as this lives.
class DemoModels
{
public:
    DemoModels()
    {
        // The title and the help address are outputs that read requires; the tests need the
        // devices alone.
        QString title;
        QString helpUrl;
        ConfigReader reader;
        reader.read(QStringLiteral(DEMO_DESCRIPTION), devices, title, helpUrl);
    }
    // The devices are owned here, and their parameters are used through them, so pointers taken
    // from model() must not outlive this object.
    ~DemoModels() { qDeleteAll(devices); }
    // A copy would hold the same device pointers and delete them a second time.
    DemoModels(const DemoModels &) = delete;
    DemoModels &operator=(const DemoModels &) = delete;

    // DemoModels().model() may be passed straight into a call, because the temporary lives until
    // the end of the full expression. Keeping the pointer past that statement would leave it
    // dangling; tests that need the model longer hold a named DemoModels.
    Device *model(const QString &id = QStringLiteral("KVG100")) const { return Device::findById(devices, id); }

private:
    QList<Device *> devices;
};

// A parameter file of model as the program saves it: every value its default but those given.
bool saveValues(Device *model, const QString &path, const Values &values = {})
{
    // Starts from the defaults each time because a model is used for several files in a row:
    // without the reset, values given for one file would leak into the next. The model keeps the
    // new values afterwards, and showFileSavedByProgram compares the tool's output with them.
    for (Parametr *parametr : model->parametrs())
        parametr->setValue(parametr->defaultValue());
    // The names must exist in the model, as the found parameter is used without a check.
    for (const auto &value : values)
        findParametr(model, value.first)->setValue(value.second);
    return saveParametrFile(path, model);
}

// An EEPROM image with the values given in model's fields.
QByteArray withValues(QByteArray image, const Device *model, const Values &values)
{
    // The image comes in by value, so the caller's copy stays as it was and can serve as the base
    // for several modems. A field's place is the model's base offset plus the parameter's own
    // offset, and putField is given the field's length along with the value.
    for (const auto &value : values) {
        const Parametr *parametr = findParametr(model, value.first);
        putField(image, model->baseOffset() + parametr->offset(), parametr->len(), value.second);
    }
    return image;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives an empty array, the same as an empty file, so a caller
    // that depends on the content has to check for that or compare with bytes known not to be
    // empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it at commit, so a process that opens the
    // path sees the old content or the new, never half of it. On a failed write the old file
    // stays.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The program's working directory: the demo description and our flashing tool as setupdevice.dll,
// with the modem's EEPROM file the virtual modem serves.
struct Workspace
{
    // The directory is removed with the Workspace. Tests declare their RunningTool after it, so in
    // reverse order of destruction the process is killed first and the directory goes last.
    QTemporaryDir dir;
    // prepare sets the path alone. The file comes from a test that writes it or from the first run
    // of the virtual modem, which is why some tests do a read before they take a copy of the
    // bytes.
    QString eeprom;

    // Has to succeed before any other method is used. The config folder is made first because
    // QFile::copy creates no directories, and the chain stops at the first step that fails. The
    // flashing tool is a link, so swapModemBeforeRun can put a script in its place without
    // touching the real one.
    bool prepare()
    {
        eeprom = dir.filePath(QStringLiteral("modem.eeprom"));
        return dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("config"))
                && QFile::copy(QStringLiteral(DEMO_DESCRIPTION), dir.filePath(QStringLiteral("config/setupdevice.xml")))
                && QFile::link(QStringLiteral(DFUTOOL), dir.filePath(QStringLiteral("setupdevice.dll")));
    }

    // A new modem's EEPROM as the virtual modem makes it: the model's id and every default.
    QByteArray newEeprom(const QString &modelId) const
    {
        // The image gets a file of its own, named after the model, so the modem being served is
        // left alone. The paths are absolute because QProcess::execute is given no working
        // directory here.
        const QString path = dir.filePath(modelId + QStringLiteral(".eeprom"));
        // The command after "--" is true, which ends at once with code 0: the virtual modem is
        // started just to create the EEPROM file. Any other exit code gives an empty array, which
        // the callers check.
        const int made = QProcess::execute(QStringLiteral(VIRTUALMODEM),
                                           {QStringLiteral("--config"), dir.filePath(QStringLiteral("config/setupdevice.xml")),
                                            QStringLiteral("--model"), modelId, QStringLiteral("--eeprom"), path,
                                            QStringLiteral("--"), QStringLiteral("true")});
        return made == 0 ? readBytes(path) : QByteArray();
    }

    // The flashing tool, which puts another modem's EEPROM in place right before its run number run.
    bool swapModemBeforeRun(int run, const QByteArray &other) const
    {
        const QString tool = dir.filePath(QStringLiteral("setupdevice.dll"));
        const QString swapped = dir.filePath(QStringLiteral("swapped.eeprom"));
        // The script adds a line to the file "runs" on each call and compares the number of lines
        // with the wanted one. With run 4, calls one to three see the old EEPROM; the fourth
        // copies the new one in and then works on it. Testing for equality makes the copy happen
        // once, so later calls don't undo what was written since. exec hands the arguments, the
        // exit code and the signals straight to the real tool.
        const QString script = QStringLiteral("#!/bin/sh\n"
                                              "echo run >> '%1'\n"
                                              "if [ \"$(wc -l < '%1')\" -eq %2 ]; then cp '%3' '%4'; fi\n"
                                              "exec '%5' \"$@\"\n")
                .arg(dir.filePath(QStringLiteral("runs")))
                .arg(run)
                .arg(swapped, eeprom, QStringLiteral(DFUTOOL));
        // The link is removed before the script is written, because QSaveFile follows a symbolic
        // link and would replace the real flashing tool. The new file then needs the execute
        // permission added.
        return writeBytes(swapped, other) && QFile::remove(tool) && writeBytes(tool, script.toUtf8())
                && QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
    }

    // The companion beside the virtual modems that modemArguments give.
    void startBeside(QProcess &process, const QStringList &modemArguments, const QStringList &arguments) const
    {
        // Both programs work in the workspace, so relative names such as new.sdp or fleet.csv mean
        // files there.
        process.setWorkingDirectory(dir.path());
        // The started process is the virtual modem, and the companion is the command it runs after
        // "--". Exit codes, output and process ids in the tests are therefore taken from the
        // virtual modem's process. The 60 for --wait goes before the test's own arguments.
        process.start(QStringLiteral(VIRTUALMODEM),
                      QStringList{QStringLiteral("--config"), QStringLiteral("config/setupdevice.xml")} + modemArguments
                              + QStringList{QStringLiteral("--"), QStringLiteral(COMPANION), QStringLiteral("--wait"),
                                            QStringLiteral("60")}
                              + arguments);
    }

    // The companion beside one virtual KVG100 modem.
    void start(QProcess &process, const QStringList &arguments) const
    {
        startBeside(process, {QStringLiteral("--model"), QStringLiteral("KVG100"), QStringLiteral("--eeprom"), eeprom},
                    arguments);
    }

    // A line to the virtual modem's control FIFO, once the modem has made it.
    bool control(const QString &line) const
    {
        // The FIFO exists only once the virtual modem has come up, hence the wait of up to 30
        // seconds. Opening a FIFO for writing blocks until somebody reads it. Unbuffered, the line
        // leaves in one write, and the newline ends the command.
        QFile fifo(dir.filePath(ControlFifo));
        if (!QTest::qWaitFor([&fifo] { return fifo.exists(); }, 30000)
                || !fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray bytes = line.toUtf8() + '\n';
        return fifo.write(bytes) == bytes.size();
    }

    Run run(const QStringList &arguments) const { return runBeside({}, arguments); }

    // The companion beside the virtual modems that modemArguments give; one KVG100 when none.
    Run runBeside(const QStringList &modemArguments, const QStringList &arguments) const
    {
        // If the wait below runs out, the QProcess destructor kills the process, so a stuck run
        // doesn't stay behind.
        QProcess process;
        if (modemArguments.isEmpty())
            start(process, arguments);
        else
            startBeside(process, modemArguments, arguments);
        Run result;
        // Output is collected while waiting, so a talkative child can't block on a full pipe.
        // After 120 seconds or a crash the result goes back with its code of -1 and no text.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
};

// The companion running on while the test plugs and unplugs modems; killed when the test ends.
struct RunningTool
{
    QProcess process;
    QString out;
    QString err;

    ~RunningTool()
    {
        // Waiting after the kill reaps the process; destroying a QProcess that still runs would
        // print a warning and kill it anyway.
        process.kill();
        process.waitForFinished();
    }
    // Adds what it has printed since.
    void collect()
    {
        // Each read returns just what came since the last one, so the texts grow and a test can
        // search or count over the whole run. The polling macros evaluate their expression again
        // on each try, which is why the tests put collect() inside it with a comma.
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }
};

// A text the shell takes as one word.
QString shellWord(const QString &word)
{
    // Inside single quotes the shell treats nothing as special but the quote itself, so each one
    // closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// The companion beside one virtual KVG100 modem, on a terminal of its own that answers its question with
// answer; what the terminal showed, its line ends as the program wrote them.
Run runOnTerminal(const Workspace &work, const QStringList &arguments, const QByteArray &answer)
{
    // The same command line as start builds, but as words for a shell, since script takes its
    // command as one string.
    QStringList command{QStringLiteral(VIRTUALMODEM), QStringLiteral("--config"), QStringLiteral("config/setupdevice.xml"),
                        QStringLiteral("--model"), QStringLiteral("KVG100"), QStringLiteral("--eeprom"), work.eeprom,
                        QStringLiteral("--"), QStringLiteral(COMPANION), QStringLiteral("--wait"), QStringLiteral("60")};
    command += arguments;
    for (QString &word : command)
        word = shellWord(word);
    // script runs the command on a pseudo-terminal, so the companion finds a terminal on its
    // standard input. With -e it returns the command's exit code, with -q it adds no banner, and
    // /dev/null takes the recording. The answer is fed to script, which passes it on to that
    // terminal.
    const ChildRun child = runChild(QStringLiteral("script"),
                                    {QStringLiteral("-qec"), command.join(QLatin1Char(' ')), QStringLiteral("/dev/null")},
                                    answer, QProcessEnvironment(), work.dir.path());
    // A terminal sends each line end as a carriage return and a newline; dropping the first lets
    // the tests compare with plain "\n". The command's standard error goes to the same terminal
    // and so turns up in out.
    return {child.exitCode, QString::fromUtf8(child.out).remove(QLatin1Char('\r')), QString::fromUtf8(child.err)};
}

} // namespace

class TestCompanion : public QObject
{
    Q_OBJECT

private slots:
    void checkFindsOneFault_data();
    void checkFindsOneFault();
    void checkPassesDemo();
    void checkJson();
    void usageAndIoErrors();
    void optionOfAnotherCommandRefused_data();
    void optionOfAnotherCommandRefused();
    void showFileSavedByProgram();
    void diffFilesSavedByProgram();
    void readAndDiffModem();
    void writeModemWithBackup();
    void stationWritesEachModem();
    void writeRefusedWhenAnotherModemIsPlugged();
    void restoreGivesBackEveryByte();
    void restoreRefusesModemOfNoModel();
    void restoreGoesToBackupsOwnModem_data();
    void restoreGoesToBackupsOwnModem();
    void cyrillicFolderAndFileNames();
    void showMarksInvalidAndHidesSecrets();
    void writeRefusesInvalidValues();
    void readMarksInvalidAndHidesSecrets();
    void fleetExportAndTableDiff();
    void fleetExportRefusesAnotherTable();
    void writeEachFinishesOnCtrlC();
};

void TestCompanion::checkFindsOneFault_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("text");

    // The cases live in a text file, so a new one needs a line there and its description file, and
    // no change here.
    QFile cases(CheckData + QStringLiteral("findings.txt"));
    QVERIFY(cases.open(QIODevice::ReadOnly | QIODevice::Text));
    // A line has five fields split at " | ": file, line number, severity, row name and expected
    // text. Lines that begin with "#" are skipped. The name in the fourth field becomes the row's
    // tag, so the order of the columns differs from that of the fields.
    for (const QString &entry : QString::fromUtf8(cases.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = entry.split(QStringLiteral(" | "));
        // A separator inside the text would give a sixth field. Stopping here is better than
        // running rows with shifted columns.
        QCOMPARE(fields.size(), 5);
        QTest::newRow(qPrintable(fields.at(3))) << fields.at(0) << fields.at(1).toInt() << fields.at(2) << fields.at(4);
    }
}

void TestCompanion::checkFindsOneFault()
{
    QFETCH(QString, file);
    QFETCH(int, line);
    QFETCH(QString, severity);
    QFETCH(QString, text);

    const QString path = CheckData + file + QStringLiteral(".xml");
    const Run run = runTool({QStringLiteral("check"), path});
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Exactly one line is allowed, so a fault that also sets off a second, misleading finding
    // fails the test.
    QCOMPARE(lines.size(), 1);
    const QString prefix = QStringLiteral("%1:%2: %3: ").arg(path).arg(line).arg(severity);
    QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(text), qPrintable(lines.first()));
}

void TestCompanion::checkPassesDemo()
{
    const Run run = runTool({QStringLiteral("check"), QStringLiteral(DEMO_DESCRIPTION)});
    // The output is compared before the exit code, so a failure shows the finding itself and not
    // just a 1.
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 0);

    // The description file of the working directory is the default, as for the program.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config")));
    QVERIFY(QFile::copy(QStringLiteral(DEMO_DESCRIPTION), dir.filePath(QStringLiteral("config/setupdevice.xml"))));
    const Run inPlace = runTool({QStringLiteral("check")}, dir.path());
    QCOMPARE(inPlace.out, QString());
    QCOMPARE(inPlace.exitCode, 0);
}

void TestCompanion::checkJson()
{
    const QString path = CheckData + QStringLiteral("overlap.xml");
    const Run run = runTool({QStringLiteral("--json"), QStringLiteral("check"), path});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject result = jsonOf(run);
    // Counts the models that were checked, which shows that the description was really read and
    // not merely reported on.
    QCOMPARE(result.value(QStringLiteral("models")).toInt(), 1);
    const QJsonArray findings = result.value(QStringLiteral("findings")).toArray();
    QCOMPARE(findings.size(), 1);
    const QJsonObject finding = findings.first().toObject();
    QCOMPARE(finding.value(QStringLiteral("file")).toString(), path);
    // toInt gives 0 for a missing or non-numeric value, so the key must be there as a number to
    // match.
    QCOMPARE(finding.value(QStringLiteral("line")).toInt(), 7);
    QCOMPARE(finding.value(QStringLiteral("severity")).toString(), QStringLiteral("error"));
    QVERIFY(finding.value(QStringLiteral("text")).toString().contains(QStringLiteral("overlaps")));
}

void TestCompanion::usageAndIoErrors()
{
    const Run help = runTool({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains(QStringLiteral("check [DESCRIPTION.xml]")));

    // No command, an unknown one, a command without its argument and an unknown option all end
    // with 2, which sets them apart from the 1 of a real finding.
    QCOMPARE(runTool({}).exitCode, 2);
    QCOMPARE(runTool({QStringLiteral("frobnicate")}).exitCode, 2);
    QCOMPARE(runTool({QStringLiteral("show")}).exitCode, 2);
    QCOMPARE(runTool({QStringLiteral("--bogus"), QStringLiteral("check")}).exitCode, 2);

    QTemporaryDir dir;
    const Run missing = runTool({QStringLiteral("check"), dir.filePath(QStringLiteral("none.xml"))});
    QCOMPARE(missing.exitCode, 2);
    QVERIFY(missing.err.contains(QStringLiteral("none.xml")));
    // No description file in the working directory: show cannot know the models.
    const Run noDescription = runTool({QStringLiteral("show"), QStringLiteral("a.sdp")}, dir.path());
    QCOMPARE(noDescription.exitCode, 2);
    QVERIFY(noDescription.err.contains(QStringLiteral("config/setupdevice.xml")));
    // The folder for -C does not exist, and the message has to name it; otherwise the user would
    // be told of a missing description and not of the wrong folder.
    const Run noFolder = runTool({QStringLiteral("-C"), dir.filePath(QStringLiteral("gone")), QStringLiteral("check")});
    QCOMPARE(noFolder.exitCode, 2);
    QVERIFY(noFolder.err.contains(QStringLiteral("gone")));
}

void TestCompanion::optionOfAnotherCommandRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("owners");

    // The expected refusal stops at the opening bracket, so the wording inside it is left open.
    // The rows put options both before and after the command, as both positions have to be
    // recognised.
    QTest::newRow("--yes to write") << QStringList{"write", "a.sdp", "--yes"} << "--yes is not an option of write ("
                                    << "restore";
    QTest::newRow("-o to show") << QStringList{"show", "a.sdp", "-o", "b.sdp"} << "-o is not an option of show ("
                                << "read";
    QTest::newRow("--values before write") << QStringList{"--values", "t.csv", "write", "a.sdp"}
                                           << "--values is not an option of write (" << "station";
    QTest::newRow("--journal to read") << QStringList{"read", "--journal", "j.sqlite"}
                                       << "--journal is not an option of read (" << "write, restore, station";
    // --json goes with several commands, so the owners are a list, in the order in which the
    // message prints them.
    QTest::newRow("--json before journal") << QStringList{"--json", "journal"} << "--json is not an option of journal ("
                                           << "check, show, diff, read, diff-modem";
}

// Refused before anything is read or written, with the commands the option goes with.
void TestCompanion::optionOfAnotherCommandRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QFETCH(QString, owners);

    QTemporaryDir dir;
    const Run run = runTool(arguments, dir.path());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(QStringLiteral("setupdevice-tool: ") + refusal), qPrintable(run.err));
    // With "restore" as the owner this looks for "; it goes with restore" and then, on the next
    // line, the usage text.
    QVERIFY2(run.err.contains(QStringLiteral("; it goes with %1\nusage: setupdevice-tool ").arg(owners)),
             qPrintable(run.err));
    // The working directory started out empty and has to stay so: no journal, backup or output
    // file may appear before the options are accepted.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void TestCompanion::showFileSavedByProgram()
{
    QTemporaryDir dir;
    const DemoModels demo;
    Device *model = demo.model();
    QVERIFY(model);
    const QString file = dir.filePath(QStringLiteral("kvg100.sdp"));
    // saveValues leaves these values in the model, and the comparison further down reads them back
    // from it.
    QVERIFY(saveValues(model, file,
                       {{Apn, QStringLiteral("m2m.beeline.ru")}, {QStringLiteral("Порт"), QStringLiteral("7001")}}));

    // -d names the description file, as these runs have no working directory with a config folder
    // of their own.
    const QStringList description = {QStringLiteral("-d"), QStringLiteral(DEMO_DESCRIPTION)};
    const Run text = runTool(description + QStringList{QStringLiteral("show"), file});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.startsWith(file + QStringLiteral(": model KVG100 \"GSM-модем КВ-100\", ident 03eb:2fe4;")),
             qPrintable(text.out));
    // The indentation shows the levels: the tab at the margin, the group two spaces in, the value
    // four. Matching the three lines together checks that the value stands under its own headings.
    QVERIFY(text.out.contains(QStringLiteral("1. Связь\n  Точка доступа GPRS\n"
                                             "    Точка доступа (APN): \"m2m.beeline.ru\"\n")));
    QVERIFY(text.out.contains(QStringLiteral("    Порт: \"7001\"\n")));

    const Run json = runTool(description + QStringList{QStringLiteral("--json"), QStringLiteral("show"), file});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject result = jsonOf(json);
    QCOMPARE(result.value(QStringLiteral("model")).toObject().value(QStringLiteral("id")).toString(),
             QStringLiteral("KVG100"));
    const QJsonArray values = result.value(QStringLiteral("parametrs")).toArray();
    // The sizes are compared first, because the loop below looks only at rows that are present and
    // would not notice a missing parameter.
    QCOMPARE(values.size(), model->parametrs().size());
    // Every value the program saved comes back, read-only ones at their defaults.
    for (const QJsonValue &value : values) {
        const QJsonObject row = value.toObject();
        Parametr *parametr = findParametr(model, row.value(QStringLiteral("name")).toString());
        QVERIFY(parametr);
        QCOMPARE(row.value(QStringLiteral("value")).toString(),
                 parametr->isReadOnly() ? parametr->defaultValue() : parametr->value());
        QCOMPARE(row.value(QStringLiteral("readonly")).toBool(), parametr->isReadOnly());
    }

    // A file the program would refuse is refused with the program's reason.
    const QString broken = dir.filePath(QStringLiteral("broken.sdp"));
    QFile out(broken);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("<device id=\"KVG100\" ident=\"03eb:2fe4;\"></device>\n");
    out.close();
    const Run refused = runTool(description + QStringList{QStringLiteral("show"), broken});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains(parametrFileFormatErrorText()));
}

void TestCompanion::diffFilesSavedByProgram()
{
    QTemporaryDir dir;
    const DemoModels demo;
    const QString a = dir.filePath(QStringLiteral("a.sdp"));
    // The same model is saved twice with different values. Because saveValues goes back to the
    // defaults first, a.sdp and b.sdp differ in just the two values named below.
    QVERIFY(saveValues(demo.model(), a));
    const QString b = dir.filePath(QStringLiteral("b.sdp"));
    QVERIFY(saveValues(demo.model(), b,
                       {{Apn, QStringLiteral("m2m")}, {QStringLiteral("Номер 2"), QStringLiteral("+79160000000")}}));
    const QString c = dir.filePath(QStringLiteral("c.sdp"));
    QVERIFY(saveValues(demo.model(QStringLiteral("KVT2")), c));

    const QStringList description = {QStringLiteral("-d"), QStringLiteral(DEMO_DESCRIPTION)};
    const Run same = runTool(description + QStringList{QStringLiteral("diff"), a, a});
    // A file compared with itself prints nothing and returns 0, in the manner of the diff command,
    // so scripts can go by the exit code.
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out, QString());

    const Run text = runTool(description + QStringList{QStringLiteral("diff"), a, b});
    QCOMPARE(text.exitCode, 1);
    // The whole output is compared, so groups without a difference must not be printed. Values
    // stand in the order of the arguments, the first file's on the left, and an empty value shows
    // as "".
    QCOMPARE(text.out, QStringLiteral("1. Связь\n  Точка доступа GPRS\n"
                                      "    Точка доступа (APN): \"internet\" -> \"m2m\"\n"
                                      "2. SMS\n  Номера для SMS\n"
                                      "    Номер 2: \"\" -> \"+79160000000\"\n"));

    const Run json = runTool(description + QStringList{QStringLiteral("--json"), QStringLiteral("diff"), a, b});
    QCOMPARE(json.exitCode, 1);
    const QJsonArray differences = jsonOf(json).value(QStringLiteral("differences")).toArray();
    QCOMPARE(differences.size(), 2);
    const QJsonObject first = differences.first().toObject();
    QCOMPARE(first.value(QStringLiteral("tab")).toString(), QStringLiteral("1. Связь"));
    QCOMPARE(first.value(QStringLiteral("group")).toString(), QStringLiteral("Точка доступа GPRS"));
    QCOMPARE(first.value(QStringLiteral("a")).toString(), QStringLiteral("internet"));
    QCOMPARE(first.value(QStringLiteral("b")).toString(), QStringLiteral("m2m"));

    const Run models = runTool(description + QStringList{QStringLiteral("diff"), a, c});
    // Files of different models count as a difference, code 1, and not as an input error, code 2.
    QCOMPARE(models.exitCode, 1);
    QVERIFY(models.out.contains(QStringLiteral("different models")));
}

void TestCompanion::readAndDiffModem()
{
    Workspace work;
    QVERIFY(work.prepare());

    const Run text = work.run({QStringLiteral("read")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.startsWith(QStringLiteral("modem: model KVG100 ")), qPrintable(text.out + text.err));
    QVERIFY(text.out.contains(QStringLiteral("    Точка доступа (APN): \"internet\"\n")));
    // Taken after the first read because that run created the EEPROM file. The comparison at the
    // end shows that none of the later runs changed a byte.
    const QByteArray before = readBytes(work.eeprom);

    const Run json = work.run({QStringLiteral("--json"), QStringLiteral("read")});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray values = jsonOf(json).value(QStringLiteral("parametrs")).toArray();
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.first().toObject().value(QStringLiteral("value")).toString(), QStringLiteral("internet"));

    // Saved as a parameter file, the modem's values open again as the program opens them.
    const Run saved = work.run({QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("modem.sdp")});
    // The file lands in the workspace, so the show below has to run there; it also finds the
    // description in that directory's config folder.
    QCOMPARE(saved.exitCode, 0);
    const Run shown = runTool({QStringLiteral("show"), QStringLiteral("modem.sdp")}, work.dir.path());
    QCOMPARE(shown.exitCode, 0);
    QVERIFY(shown.out.contains(QStringLiteral("    Точка доступа (APN): \"internet\"\n")));

    // The port is longer than its field on purpose. Of "12345678" the modem would keep "12345",
    // five characters in a field of 6 bytes, and diff-modem has to show that cut value and not the
    // one in the file.
    QVERIFY(saveValues(DemoModels().model(), work.dir.filePath(QStringLiteral("new.sdp")),
                       {{Apn, QStringLiteral("m2m")}, {QStringLiteral("Порт"), QStringLiteral("12345678")}}));

    // What the write would leave: the port cut to its field of 6 bytes.
    const Run diff = work.run({QStringLiteral("diff-modem"), QStringLiteral("new.sdp")});
    QCOMPARE(diff.exitCode, 1);
    QCOMPARE(diff.out, QStringLiteral("1. Связь\n  Точка доступа GPRS\n"
                                      "    Точка доступа (APN): \"internet\" -> \"m2m\"\n"
                                      "  Сервер сбора данных\n"
                                      "    Порт: \"5000\" -> \"12345\"\n"));
    // diff-modem only looks: the EEPROM is unchanged and not even a backup folder was made.
    QCOMPARE(readBytes(work.eeprom), before);
    QVERIFY(!QDir(work.dir.filePath(QStringLiteral("backup"))).exists());
}

void TestCompanion::writeModemWithBackup()
{
    Workspace work;
    QVERIFY(work.prepare());
    // This read gives the file the backup is compared with later, and it also creates the EEPROM
    // whose bytes are copied next.
    QCOMPARE(work.run({QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("before.sdp")}).exitCode, 0);
    const QByteArray before = readBytes(work.eeprom);

    QVERIFY(saveValues(DemoModels().model(), work.dir.filePath(QStringLiteral("new.sdp")),
                       {{Apn, QStringLiteral("m2m.station")}}));

    const Run write = work.run({QStringLiteral("write"), QStringLiteral("new.sdp")});
    QCOMPARE(write.exitCode, 0);
    // The pattern covers the whole output, so one line per modem is all that may be printed.
    // Serial number and firmware version are left open; the one group catches the backup's path,
    // which carries the date and time and can't be known beforehand.
    const QRegularExpression line(QStringLiteral("^KVG100 Серийный номер=\"[^\"]*\", Версия прошивки=\"[^\"]*\": "
                                                 "written and verified, backup (backup/KVG100-\\d{8}-\\d{6}\\.sdp)\n$"));
    const QRegularExpressionMatch match = line.match(write.out);
    QVERIFY2(match.hasMatch(), qPrintable(write.out + write.err));
    // Guards against a tool that reports success without writing. The read that follows checks
    // that the change is the intended one.
    QVERIFY(readBytes(work.eeprom) != before);
    const Run after = work.run({QStringLiteral("read")});
    QVERIFY(after.out.contains(QStringLiteral("    Точка доступа (APN): \"m2m.station\"\n")));

    // The backup holds the modem as it was: the same values as read before the write.
    const Run backup = runTool({QStringLiteral("diff"), QStringLiteral("before.sdp"), match.captured(1)},
                               work.dir.path());
    QCOMPARE(backup.out, QString());
    QCOMPARE(backup.exitCode, 0);

    // The write is in the workspace's journal, which the journal command prints.
    const Run journal = work.run({QStringLiteral("journal"), QStringLiteral("--csv")});
    QCOMPARE(journal.exitCode, 0);
    const QStringList rows = journal.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header and one record: the reads before and after the write leave no entry of their own.
    QCOMPARE(rows.size(), 2);
    // The record names the tool that wrote, the outcome, the change from the old value to the new
    // and the backup file, so that an entry can be traced to the copy that undoes it.
    QVERIFY2(rows.at(1).contains(QStringLiteral(",setupdevice-tool,")) && rows.at(1).contains(QStringLiteral(",записан,"))
                     && rows.at(1).contains(QStringLiteral("Точка доступа (APN): internet → m2m.station"))
                     && rows.at(1).contains(match.captured(1)),
             qPrintable(journal.out + journal.err));
}

// A provisioning station: two modems of the file's model one after another, then one of another
// model with the same bootloader, which is refused and left as it was.
void TestCompanion::stationWritesEachModem()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray image = work.newEeprom(QStringLiteral("KVG100"));
    const QByteArray other = work.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!image.isEmpty() && !other.isEmpty());

    const DemoModels demo;
    Device *model = demo.model();
    const QString serial = QStringLiteral("Серийный номер");
    // The two modems differ in the serial number alone, a value the tool prints, so each line of
    // output can be matched to its modem.
    const QByteArray first = withValues(image, model, {{serial, QStringLiteral("SN-0001")}});
    const QByteArray second = withValues(image, model, {{serial, QStringLiteral("SN-0002")}});
    const Values fileValues{{Apn, QStringLiteral("m2m.station")}};
    QVERIFY(saveValues(model, work.dir.filePath(QStringLiteral("new.sdp")), fileValues));
    // Each modem afterwards: its own bytes with the one value the file changes.
    const QByteArray firstWritten = withValues(first, model, fileValues);
    const QByteArray secondWritten = withValues(second, model, fileValues);

    // The first modem's bytes must be in place before the start, as the virtual modem here begins
    // with its modem plugged in.
    QVERIFY(writeBytes(work.eeprom, first));
    RunningTool station;
    work.start(station.process, {QStringLiteral("write"), QStringLiteral("new.sdp"), QStringLiteral("--each")});
    QString &out = station.out;
    QString &err = station.err;
    const auto collect = [&station] { station.collect(); };
    const QString next = QStringLiteral("station: waiting for the next modem\n");
    // Unplugs the modem, gives it the EEPROM of the next one and plugs it in again.
    const auto swapModem = [&](const QByteArray &eeprom) {
        // The count is taken before the signal, so the message awaited is the one this unplugging
        // causes and not an earlier one. Only after it has come are the bytes replaced; doing so
        // sooner could change the EEPROM under a tool that is still working on the old modem. The
        // signal goes to the virtual modem, and the same one unplugs and plugs.
        const int waits = err.count(next);
        ::kill(pid_t(station.process.processId()), SIGUSR1);
        QTRY_COMPARE_WITH_TIMEOUT((collect(), err.count(next)), waits + 1, 30000);
        QVERIFY(writeBytes(work.eeprom, eeprom));
        ::kill(pid_t(station.process.processId()), SIGUSR1);
    };
    const QString written1 = QStringLiteral("KVG100 Серийный номер=\"SN-0001\", Версия прошивки=\"1.00\": "
                                            "written and verified, backup backup/KVG100-");
    QTRY_VERIFY2_WITH_TIMEOUT((collect(), out.contains(written1)), qPrintable(out + err), 60000);
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(readBytes(work.eeprom).toHex(), firstWritten.toHex());

    swapModem(second);
    // A failed check inside the lambda returns from the lambda alone, so the test has to stop here
    // itself, or it would wait a minute for a line that can't come.
    if (QTest::currentTestFailed())
        return;
    const QString written2 = QStringLiteral("KVG100 Серийный номер=\"SN-0002\", Версия прошивки=\"1.00\": "
                                            "written and verified, backup backup/KVG100-");
    QTRY_VERIFY2_WITH_TIMEOUT((collect(), out.contains(written2)), qPrintable(out + err), 60000);
    QCOMPARE(readBytes(work.eeprom).toHex(), secondWritten.toHex());

    swapModem(other);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT((collect(), out.contains(QStringLiteral(
                                  ": refused, the file is for model KVG100; the modem is left untouched\n"))),
                              qPrintable(out + err), 60000);
    // section('\n', 2, 2) is the third line, counted from 0: two lines for the written modems,
    // then the one for the refused modem under its own model.
    QVERIFY2(out.startsWith(QStringLiteral("KVG100 ")) && out.section('\n', 2, 2).startsWith(QStringLiteral("KVS1 ")),
             qPrintable(out));
    QCOMPARE(out.count('\n'), 3);
    QCOMPARE(readBytes(work.eeprom), other);
    // One backup per written modem, none for the refused one.
    QCOMPARE(QDir(work.dir.filePath(QStringLiteral("backup"))).entryList(QDir::Files).size(), 2);

    // Interrupted, the station sums up; a refusal makes its exit code 1.
    ::kill(pid_t(station.process.processId()), SIGTERM);
    QVERIFY(station.process.waitForFinished(30000));
    collect();
    // The sum goes to standard error, so standard output holds just one line per modem and can be
    // processed as it is.
    QVERIFY2(err.contains(QStringLiteral("station: 2 written, 1 failed or refused\n")), qPrintable(err));
    QCOMPARE(station.process.exitCode(), 1);
}

// The modem is swapped for one of another model between the companion's read and its write.
void TestCompanion::writeRefusedWhenAnotherModemIsPlugged()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray other = work.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!other.isEmpty());
    QVERIFY(saveValues(DemoModels().model(), work.dir.filePath(QStringLiteral("new.sdp")),
                       {{Apn, QStringLiteral("m2m.station")}}));
    // The watcher's id read, the attaching read and the companion's read come first; the fourth
    // run is the write's own fresh read.
    QVERIFY(work.swapModemBeforeRun(4, other));

    const Run write = work.run({QStringLiteral("write"), QStringLiteral("new.sdp")});
    // The line starts with the first model, which shows that the companion had read the KVG100 and
    // that the exchange came later.
    QVERIFY2(write.out.startsWith(QStringLiteral("KVG100 ")), qPrintable(write.out + write.err));
    QVERIFY2(write.out.contains(QStringLiteral(": write FAILED: В устройстве модель KVS1, на странице — KVG100. "
                                               "В модем ничего не записано.")),
             qPrintable(write.out + write.err));
    QCOMPARE(write.out.count(QLatin1Char('\n')), 1);
    QCOMPARE(write.exitCode, 1);
    // Equal to the other modem's image: the swap did take place, and nothing was written to the
    // new modem afterwards.
    QCOMPARE(readBytes(work.eeprom), other);
    QVERIFY(!QDir(work.dir.filePath(QStringLiteral("backup"))).exists());
}

// A modem written with another model's image is given back its backup byte for byte.
void TestCompanion::restoreGivesBackEveryByte()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray damage = work.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!damage.isEmpty());
    const QString values = work.dir.filePath(QStringLiteral("new.sdp"));
    QVERIFY(saveValues(DemoModels().model(), values, {{Apn, QStringLiteral("m2m.station")}}));

    // The write keeps the backup of the modem as it was.
    QCOMPARE(work.run({QStringLiteral("read")}).exitCode, 0);
    const QByteArray original = readBytes(work.eeprom);
    const Run write = work.run({QStringLiteral("write"), QStringLiteral("new.sdp")});
    QCOMPARE(write.exitCode, 0);
    // Everything after ", backup " is the path, and trimming takes off the newline. The path is
    // relative to the workspace, where the later commands run.
    const QString backup = write.out.section(QStringLiteral(", backup "), 1).trimmed();
    QVERIFY2(backup.startsWith(QStringLiteral("backup/KVG100-")), qPrintable(write.out));
    QVERIFY(readBytes(work.eeprom) != original);
    // The whole image is replaced, so the modem now carries another model's id as well as other
    // values.
    QVERIFY(writeBytes(work.eeprom, damage));

    // The damaged modem is no longer the backup's own by its id: neither found nor taken with --yes.
    const QString place = QStringLiteral("usb:001:002");
    const Run unnamed = work.run({QStringLiteral("restore"), backup, QStringLiteral("--yes")});
    QVERIFY2(unnamed.out.contains(QStringLiteral("\n  %1  KVS1 Серийный номер=\"").arg(place)),
             qPrintable(unnamed.out + unnamed.err));
    QVERIFY2(unnamed.out.contains(QStringLiteral("  <- not it: id \"KVS1\", the backup's \"KVG100\"\n")),
             qPrintable(unnamed.out));
    QVERIFY2(unnamed.out.endsWith(QStringLiteral("refused: no plugged modem is the backup's own (its model id and "
                                                 "read-only values); name the modem to restore with --place. Nothing "
                                                 "was written.\n")),
             qPrintable(unnamed.out));
    QCOMPARE(unnamed.exitCode, 1);
    // Naming the place is not enough together with --yes: the question about a foreign modem must
    // be answered by a person, so the run is refused.
    const Run named = work.run({QStringLiteral("restore"), backup, QStringLiteral("--place"), place, QStringLiteral("--yes")});
    QVERIFY2(named.out.contains(QStringLiteral("refused: the modem at %1 is not the backup's own, and --yes restores "
                                               "only the backup's own modem").arg(place)),
             qPrintable(named.out + named.err));
    QCOMPARE(named.exitCode, 1);

    // Asked with no terminal to answer on, it refuses and writes nothing.
    const Run unasked = work.run({QStringLiteral("restore"), backup, QStringLiteral("--place"), place});
    QVERIFY2(unasked.out.contains(QStringLiteral("id: \"KVS1\" -> \"KVG100\"\n")), qPrintable(unasked.out + unasked.err));
    QVERIFY2(unasked.out.endsWith(QStringLiteral("refused: standard input is not a terminal to ask on; give --yes to "
                                                 "restore without asking. Nothing was written.\n")),
             qPrintable(unasked.out));
    QCOMPARE(unasked.exitCode, 1);
    // Declined at the question.
    const Run declined = runOnTerminal(work, {QStringLiteral("restore"), backup, QStringLiteral("--place"), place}, "n\n");
    QVERIFY2(declined.out.contains(QStringLiteral("not restored: not confirmed. Nothing was written.\n")),
             qPrintable(declined.out + declined.err));
    QCOMPARE(declined.exitCode, 1);
    QCOMPARE(readBytes(work.eeprom), damage);
    // The one backup is that of the write above. None of the refused attempts may add another.
    QCOMPARE(QDir(work.dir.filePath(QStringLiteral("backup"))).entryList(QDir::Files).size(), 1);

    // Named by its place and confirmed with the mismatch in view, it is written.
    const Run restore = runOnTerminal(work, {QStringLiteral("restore"), backup, QStringLiteral("--place"), place}, "y\n");
    QVERIFY2(restore.out.contains(QStringLiteral("modem: KVS1 ")), qPrintable(restore.out + restore.err));
    QVERIFY2(restore.out.contains(QStringLiteral("\nNOT the backup's own modem: id \"KVS1\", the backup's \"KVG100\"\n")),
             qPrintable(restore.out));
    QVERIFY2(restore.out.contains(QStringLiteral("Restore this backup into the modem at %1, which is NOT the backup's "
                                                 "own? [y/N] ").arg(place)),
             qPrintable(restore.out));
    // The changes as the backup's model reads them: here the value the write had changed.
    QVERIFY2(restore.out.contains(QStringLiteral("id: \"KVS1\" -> \"KVG100\"\n")), qPrintable(restore.out));
    QVERIFY2(restore.out.contains(QStringLiteral("    Точка доступа (APN): \"")), qPrintable(restore.out));
    // After the question on the same line: the terminal echoed the answer before it was asked.
    const QRegularExpression result(QStringLiteral("restored and verified: all 1024 bytes of the EEPROM as in %1; "
                                                   "the modem as it was: (backup/KVS1-\\d{8}-\\d{6}\\.sdp)\n")
                                            .arg(QRegularExpression::escape(backup)));
    const QRegularExpressionMatch match = result.match(restore.out);
    QVERIFY2(match.hasMatch(), qPrintable(restore.out + restore.err));
    QCOMPARE(restore.exitCode, 0);
    // Every byte of the chip's EEPROM is the one before the write, and the damage is kept too.
    QCOMPARE(readBytes(work.eeprom).toHex(), original.toHex());
    // Gets the raw image out of a backup file, or an empty array when the file can't be opened,
    // which then fails the comparison.
    const auto imageOf = [&work](const QString &path) {
        QFile file(work.dir.filePath(path));
        return file.open(QIODevice::ReadOnly | QIODevice::Text)
                ? eepromBackupImage(scanParametrFile(&file).hex, ImageSize) : QByteArray();
    };
    // The image is asked for at ImageSize, which may be longer than the virtual modem's file, so
    // just the bytes the file had are compared.
    QCOMPARE(imageOf(backup).left(original.size()).toHex(), original.toHex());
    QCOMPARE(imageOf(match.captured(1)).left(damage.size()).toHex(), damage.toHex());

    // A parameter file of values is no backup: restoring it would fill every other byte.
    const Run noBackup = runTool({QStringLiteral("restore"), values, QStringLiteral("--yes")}, work.dir.path());
    QCOMPARE(noBackup.exitCode, 2);
    QVERIFY2(noBackup.err.contains(QStringLiteral("not an EEPROM backup")), qPrintable(noBackup.err));
    // --yes is not an option of write, so this is a usage error and not a write without questions.
    QCOMPARE(runTool({QStringLiteral("write"), values, QStringLiteral("--yes")}, work.dir.path()).exitCode, 2);
}

// A modem whose id names no model is not the backup's own: listed by its place and refused.
void TestCompanion::restoreRefusesModemOfNoModel()
{
    Workspace work;
    QVERIFY(work.prepare());
    QCOMPARE(work.run({QStringLiteral("read"), QStringLiteral("-o"), QStringLiteral("values.sdp")}).exitCode, 0);
    // The modem's own values are written back; the run is needed for the backup it leaves behind.
    const Run write = work.run({QStringLiteral("write"), QStringLiteral("values.sdp")});
    QCOMPARE(write.exitCode, 0);
    const QString backup = write.out.section(QStringLiteral(", backup "), 1).trimmed();
    QByteArray odd = readBytes(work.eeprom);
    // Overwrites the 10 bytes at the start of the image, where the id is kept. The rest stays as
    // the backup has it, so the id alone makes the modem a stranger.
    putField(odd, 0, 10, QStringLiteral("XYZ"));
    QVERIFY(writeBytes(work.eeprom, odd));

    const Run restore = work.run({QStringLiteral("--wait"), QStringLiteral("5"), QStringLiteral("restore"), backup,
                                  QStringLiteral("--yes")});
    QVERIFY2(restore.out.contains(QStringLiteral("\n  usb:001:002  \"XYZ\" (an id of no model)  <- not it: id \"XYZ\", "
                                                 "the backup's \"KVG100\"\n")),
             qPrintable(restore.out + restore.err));
    QVERIFY(restore.out.contains(QStringLiteral("refused: no plugged modem is the backup's own")));
    QCOMPARE(restore.exitCode, 1);
    QCOMPARE(readBytes(work.eeprom), odd);
    QCOMPARE(QDir(work.dir.filePath(QStringLiteral("backup"))).entryList(QDir::Files).size(), 1);
}

void TestCompanion::restoreGoesToBackupsOwnModem_data()
{
    // Each plugged modem, in the order of the bus: "own" the backup's, "twin" one more with its values,
    // "other" a KVG100 of another serial number, "KVS1" a modem of that model with the same USB ids.
    QTest::addColumn<QStringList>("plugged");
    // --place names the modem of this number (1 = first on the bus); 0: no --place; 9: a place with none.
    QTest::addColumn<int>("named");
    // The number of the modem written; 0 when none is.
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("said");

    const QString restored = QStringLiteral("restored and verified: all 1024 bytes");
    // The first four rows put the own modem once first and once second, so a tool that took the
    // first modem on the bus would fail one of each pair.
    QTest::newRow("own first, other second") << QStringList{"own", "other"} << 0 << 1 << restored;
    QTest::newRow("other first, own second") << QStringList{"other", "own"} << 0 << 2 << restored;
    QTest::newRow("KVS1 first, own second") << QStringList{"KVS1", "own"} << 0 << 2 << restored;
    QTest::newRow("own first, KVS1 second") << QStringList{"own", "KVS1"} << 0 << 1 << restored;
    QTest::newRow("none of them own") << QStringList{"KVS1", "other"} << 0 << 0
            << QStringLiteral("refused: no plugged modem is the backup's own");
    // "own" and "twin" share the id and the serial number, so nothing tells them apart for the
    // tool. It has to refuse and leave the choice to --place, as the next row does.
    QTest::newRow("two with the backup's values") << QStringList{"own", "twin"} << 0 << 0
            << QStringLiteral("refused: 2 plugged modems have the backup's model id and read-only values");
    QTest::newRow("--place chooses between them") << QStringList{"own", "twin"} << 2 << 2 << restored;
    QTest::newRow("--place at another modem, --yes") << QStringList{"own", "other"} << 2 << 0
            << QStringLiteral("is not the backup's own, and --yes restores only the backup's own modem");
    QTest::newRow("--place where no modem is") << QStringList{"own"} << 9 << 0
            << QStringLiteral("refused: no modem with the USB ids 03eb:2fe4 is plugged at usb:001:099");
}

// Of several modems with the backup's USB ids only its own is written: the same model id and read-only values.
void TestCompanion::restoreGoesToBackupsOwnModem()
{
    QFETCH(QStringList, plugged);
    QFETCH(int, named);
    QFETCH(int, written);
    QFETCH(QString, said);

    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray fresh = work.newEeprom(QStringLiteral("KVG100"));
    const QByteArray kvs1 = work.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!fresh.isEmpty() && !kvs1.isEmpty());
    const DemoModels demo;
    Device *model = demo.model();
    const auto modem = [&](const QString &number, const QString &accessPoint) {
        return withValues(fresh, model, {{QStringLiteral("Серийный номер"), number}, {Apn, accessPoint}});
    };
    // The twin differs from the own modem in its access point alone, a value that plays no part in
    // the match. That difference lets the byte comparison at the end show which of the two was
    // written.
    const QHash<QString, QByteArray> kinds{{QStringLiteral("own"), modem(QStringLiteral("100000000001"), QStringLiteral("now.apn"))},
                                           {QStringLiteral("twin"), modem(QStringLiteral("100000000001"), QStringLiteral("twin.apn"))},
                                           {QStringLiteral("other"), modem(QStringLiteral("100000000002"), QStringLiteral("now.apn"))},
                                           {QStringLiteral("KVS1"), kvs1}};
    // The backup: the own modem as it was before a write changed its access point.
    QByteArray before = modem(QStringLiteral("100000000001"), QStringLiteral("before.apn"));
    // writeEepromBackup gets a bare pointer and no length, so the buffer is filled up to
    // ImageSize, here with 0xFF.
    before.append(QByteArray(ImageSize - before.size(), char(0xFF)));
    const QString startDir = QDir::currentPath();
    // writeEepromBackup is told no folder, so the test enters the workspace for the call; the path
    // it returns is then valid for the tool, which runs there too.
    QVERIFY(QDir::setCurrent(work.dir.path()));
    QString error;
    const QString backup = writeEepromBackup(model, before.constData(), QDateTime::currentDateTime(), &error);
    // Goes back before the result is checked. If a failed check returned first, later tests would
    // run in a directory that has been removed.
    QVERIFY(QDir::setCurrent(startDir));
    QVERIFY2(!backup.isEmpty(), qPrintable(error));

    QStringList modemArguments;
    QStringList files;
    for (int i = 0; i < plugged.size(); ++i) {
        files.append(work.dir.filePath(QStringLiteral("modem%1.eeprom").arg(i + 1)));
        QVERIFY(writeBytes(files.last(), kinds.value(plugged.at(i))));
        // Every modem is started as a KVG100, even the one with the KVS1 image. The bytes in the
        // EEPROM carry the id, and the tool has to go by them.
        modemArguments << QStringLiteral("--model") << QStringLiteral("KVG100") << QStringLiteral("--eeprom") << files.last();
    }
    QStringList arguments{QStringLiteral("restore"), backup, QStringLiteral("--yes")};
    // Addresses start at 2, so modem 1 is at usb:001:002 and modem 2 at usb:001:003. The 9 becomes
    // 99, padded to three digits as usb:001:099, where no modem is.
    if (named > 0)
        arguments << QStringLiteral("--place") << QStringLiteral("usb:001:%1").arg(named == 9 ? 99 : named + 1, 3, 10, QLatin1Char('0'));

    const Run restore = work.runBeside(modemArguments, arguments);
    QVERIFY2(restore.out.contains(said), qPrintable(restore.out + restore.err));
    // A refusal is 1 here even when the place named is empty, since the arguments themselves were
    // well formed.
    QCOMPARE(restore.exitCode, written > 0 ? 0 : 1);
    if (written == 0) {
        // The refusal lists every modem by its place, as --place takes it.
        for (int i = 0; i < plugged.size(); ++i)
            QVERIFY2(restore.out.contains(QStringLiteral("\n  usb:001:%1  %2 ").arg(i + 2, 3, 10, QLatin1Char('0'))
                                                  .arg(plugged.at(i) == QLatin1String("KVS1") ? "KVS1" : "KVG100")),
                     qPrintable(restore.out));
    } else {
        QVERIFY2(restore.out.startsWith(QStringLiteral("modem: KVG100 Серийный номер=\"100000000001\"")), qPrintable(restore.out));
        QVERIFY(restore.out.contains(QStringLiteral(" at usb:001:%1\n").arg(written + 1, 3, 10, QLatin1Char('0'))));
    }
    for (int i = 0; i < plugged.size(); ++i) {
        // Checks the modems that should be left alone as strictly as the written one. The written
        // modem must hold the backup's bytes without the padding added above, each other one
        // exactly what it was plugged in with.
        const QByteArray expected = i + 1 == written ? before.left(fresh.size()) : kinds.value(plugged.at(i));
        QVERIFY2(readBytes(files.at(i)) == expected, qPrintable(QStringLiteral("modem %1").arg(i + 1)));
    }
}

// A folder and files named in Cyrillic with spaces, as on a Russian desktop: named in UTF-8 on disk and
// opened again by the same names.
void TestCompanion::cyrillicFolderAndFileNames()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QString desktop = work.dir.filePath(QStringLiteral("Рабочий стол"));
    const QString folder = desktop + QStringLiteral("/Модемы");
    QVERIFY(QDir().mkpath(folder));
    // Given to the tool relative to the workspace and made absolute for the show below, so both
    // forms of a Cyrillic path are used.
    const QString set = QStringLiteral("Рабочий стол/Модемы/мой набор.sdp");

    const Run read = work.run({QStringLiteral("read"), QStringLiteral("-o"), set});
    QVERIFY2(read.out.startsWith(set + QStringLiteral(": model KVG100")), qPrintable(read.out + read.err));
    QCOMPARE(read.exitCode, 0);
    // rawNames lists the names as bytes, so a name stored in another encoding can't pass by being
    // decoded back the same way it was written.
    QVERIFY2(rawNames(folder).contains(QByteArray("мой набор.sdp")), qPrintable(rawNames(folder).join(' ')));
    QVERIFY(rawNames(desktop).contains(QByteArray("Модемы")));

    const Run show = runTool({QStringLiteral("show"), work.dir.filePath(set)}, work.dir.path());
    QVERIFY2(show.out.startsWith(work.dir.filePath(set) + QStringLiteral(": model KVG100")), qPrintable(show.out + show.err));
    QCOMPARE(show.exitCode, 0);

    // Written from a Cyrillic folder, with its journal there too.
    const QString journal = QStringLiteral("Рабочий стол/Модемы/журнал смены.sqlite");
    const Run write = work.run({QStringLiteral("write"), set, QStringLiteral("--journal"), journal});
    QVERIFY2(write.out.contains(QStringLiteral(": written and verified, backup backup/KVG100-")), qPrintable(write.out + write.err));
    QCOMPARE(write.exitCode, 0);
    QVERIFY(rawNames(folder).contains(QByteArray("журнал смены.sqlite")));

    // A backup kept in the Cyrillic folder goes back into its modem.
    const QString backup = write.out.section(QStringLiteral(", backup "), 1).trimmed();
    const QString kept = QStringLiteral("Рабочий стол/Модемы/копия модема.sdp");
    QVERIFY(QFile::copy(work.dir.filePath(backup), work.dir.filePath(kept)));
    const QByteArray before = readBytes(work.eeprom);
    // Changes the access point alone. The id and the read-only values stay, so the modem still
    // counts as the backup's own and --yes is enough.
    QVERIFY(writeBytes(work.eeprom, withValues(before, DemoModels().model(), {{Apn, QStringLiteral("changed.apn")}})));
    const Run restore = work.run({QStringLiteral("restore"), kept, QStringLiteral("--yes"), QStringLiteral("--journal"), journal});
    QVERIFY2(restore.out.contains(QStringLiteral("restored and verified: all 1024 bytes of the EEPROM as in ") + kept),
             qPrintable(restore.out + restore.err));
    QCOMPARE(restore.exitCode, 0);
    // The bytes are those from after the write, which the write's backup should differ from only
    // if the file had changed something; the file came from this very modem.
    QCOMPARE(readBytes(work.eeprom), before);

    // The station takes its file from there as well, and keeps its journal beside it.
    RunningTool station;
    work.start(station.process, {QStringLiteral("station"), set, QStringLiteral("--journal"), journal});
    QString &out = station.out;
    QString &err = station.err;
    const auto collect = [&station] { station.collect(); };
    QTRY_VERIFY2_WITH_TIMEOUT((collect(), out.contains(QStringLiteral(": written and verified, backup "))),
                              qPrintable(out + err), 60000);
    ::kill(pid_t(station.process.processId()), SIGTERM);
    QVERIFY(station.process.waitForFinished(30000));
    collect();
    QVERIFY2(err.contains(QStringLiteral("station: writing ") + set), qPrintable(err));
    const Run entries = runTool({QStringLiteral("journal"), QStringLiteral("--journal"), journal}, work.dir.path());
    QCOMPARE(entries.exitCode, 0);
    // One entry for the write, one for the restore and one for the station's write, all in the
    // journal with the Cyrillic name, each with its backup.
    QCOMPARE(entries.out.count(QStringLiteral("  записан  резервная копия ")), 3);
}

// A KVG100 parameter file with four values that break their rules, one of them the SIM PIN, and
// the GPRS password "s3cret".
const QString InvalidValues = QStringLiteral(SD_TESTDATA "/companion/invalid-values.sdp");

// The full standard output of a refused write: tab, group and parameter, then the broken rule, in
// the order of the description. The values are left out, so the PIN is not given away by the
// complaint about it.
const QString InvalidFields = QStringLiteral(
        "Связь › Сервер сбора данных › Порт: меньше 1\n"
        "SMS › Номера для SMS › Номер 1: не подходит под шаблон\n"
        "SMS › Оповещения › SMS при включении (1 - да, 0 - нет): допустимо только 0 или 1\n"
        "SIM-карта › PIN-код › PIN-код SIM-карты: не подходит под шаблон\n");

void TestCompanion::showMarksInvalidAndHidesSecrets()
{
    const QStringList show = {QStringLiteral("-d"), QStringLiteral(DEMO_DESCRIPTION), QStringLiteral("show"), InvalidValues};
    const Run text = runTool(show);
    // show marks broken values but still succeeds, because the file could be read; write is the
    // command that refuses it.
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(QStringLiteral("\n    Порт: \"0\"  <- invalid: меньше 1\n")), qPrintable(text.out));
    QVERIFY(text.out.contains(QStringLiteral("\n    Адрес сервера: \"m2m.korvane.ru\"\n")));
    QVERIFY(text.out.contains(QStringLiteral("\n    Пароль: ***\n")));
    QVERIFY(text.out.contains(QStringLiteral("\n    PIN-код SIM-карты: ***  <- invalid: не подходит под шаблон\n")));
    QVERIFY(!text.out.contains(QStringLiteral("s3cret")));
    // Four marks, one for each broken value, so a valid value marked by mistake fails the test as
    // well.
    QCOMPARE(text.out.count(QStringLiteral("<- invalid")), 4);

    const Run shown = runTool(QStringList{QStringLiteral("--show-secrets")} + show);
    QVERIFY(shown.out.contains(QStringLiteral("\n    Пароль: \"s3cret\"\n")));
    // With the secrets shown the PIN "12" appears beside its mark; without them the mark stays and
    // just the value is hidden.
    QVERIFY(shown.out.contains(QStringLiteral("\n    PIN-код SIM-карты: \"12\"  <- invalid: не подходит под шаблон\n")));

    // Runs both ways, since the flag may change the value and nothing else: the "secret" and
    // "invalid" keys have to be the same in both.
    for (const bool showSecrets : {false, true}) {
        const QStringList json = QStringList{QStringLiteral("--json")}
                + (showSecrets ? QStringList{QStringLiteral("--show-secrets")} : QStringList()) + show;
        const Run run = runTool(json);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.contains(QStringLiteral("s3cret")), showSecrets);
        QMap<QString, QJsonObject> rows;
        for (const QJsonValue &value : jsonOf(run).value(QStringLiteral("parametrs")).toArray())
            rows.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
        const QJsonObject password = rows.value(QStringLiteral("Пароль"));
        QCOMPARE(password.value(QStringLiteral("value")).toString(),
                 showSecrets ? QStringLiteral("s3cret") : QStringLiteral("***"));
        QCOMPARE(password.value(QStringLiteral("secret")).toBool(), true);
        // The key is absent for a valid value, not present and empty, so a reader of the JSON can
        // test for the key itself.
        QVERIFY(!password.contains(QStringLiteral("invalid")));
        QCOMPARE(rows.value(QStringLiteral("Порт")).value(QStringLiteral("invalid")).toString(), QStringLiteral("меньше 1"));
        QCOMPARE(rows.value(QStringLiteral("PIN-код SIM-карты")).value(QStringLiteral("invalid")).toString(),
                 QStringLiteral("не подходит под шаблон"));
        QVERIFY(!rows.value(QStringLiteral("Адрес сервера")).contains(QStringLiteral("invalid")));
        QVERIFY(!rows.value(QStringLiteral("Адрес сервера")).contains(QStringLiteral("secret")));
    }
}

void TestCompanion::writeRefusesInvalidValues()
{
    Workspace work;
    QVERIFY(work.prepare());
    QVERIFY(QFile::copy(InvalidValues, work.dir.filePath(QStringLiteral("invalid.sdp"))));
    // The modem's bytes are fixed before the runs, so the comparison also holds for the second
    // pass of the loop.
    const QByteArray before = work.newEeprom(QStringLiteral("KVG100"));
    QVERIFY(writeBytes(work.eeprom, before));

    // Tried for a single write and for --each, which would otherwise carry a bad file to one modem
    // after another.
    for (const QStringList &write : {QStringList{QStringLiteral("write"), QStringLiteral("invalid.sdp")},
                                     QStringList{QStringLiteral("write"), QStringLiteral("invalid.sdp"),
                                                 QStringLiteral("--each")}}) {
        const Run run = work.run(write);
        // The complaints go to standard output and the summary to standard error, and the
        // comparison covers the whole list.
        QCOMPARE(run.out, InvalidFields);
        QVERIFY2(run.err.contains(QStringLiteral("refused, 4 values break their rules; nothing was written")),
                 qPrintable(run.err));
        QVERIFY(!run.err.contains(QStringLiteral("s3cret")));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(readBytes(work.eeprom), before);
        QVERIFY(!QDir(work.dir.filePath(QStringLiteral("backup"))).exists());
    }
}

void TestCompanion::readMarksInvalidAndHidesSecrets()
{
    Workspace work;
    QVERIFY(work.prepare());
    QByteArray image = work.newEeprom(QStringLiteral("KVG100"));
    QVERIFY(!image.isEmpty());
    // "port" is put straight into the field because the tool itself would refuse to write it. That
    // is how a modem ends up holding a value that breaks its rule.
    QVERIFY(writeBytes(work.eeprom, withValues(image, DemoModels().model(),
                                               {{QStringLiteral("Порт"), QStringLiteral("port")},
                                                {QStringLiteral("Пароль"), QStringLiteral("s3cret")}})));

    // With the program's log lines on standard error too: the secret is in neither.
    const Run text = work.run({QStringLiteral("-v"), QStringLiteral("read")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.contains(QStringLiteral("\n    Порт: \"port\"  <- invalid: не целое число\n")),
             qPrintable(text.out + text.err));
    QVERIFY(text.out.contains(QStringLiteral("\n    Пароль: ***\n")));
    QCOMPARE(text.out.count(QStringLiteral("<- invalid")), 1);
    // The log has to mention the password's name. Without this the check below could pass merely
    // because nothing about the field was logged.
    QVERIFY2(text.err.contains(QStringLiteral("Пароль")), qPrintable(text.err));
    QVERIFY(!(text.out + text.err).contains(QStringLiteral("s3cret")));

    const Run json = work.run({QStringLiteral("--json"), QStringLiteral("--show-secrets"), QStringLiteral("read")});
    QCOMPARE(json.exitCode, 0);
    QMap<QString, QJsonObject> rows;
    for (const QJsonValue &value : jsonOf(json).value(QStringLiteral("parametrs")).toArray())
        rows.insert(value.toObject().value(QStringLiteral("name")).toString(), value.toObject());
    QCOMPARE(rows.value(QStringLiteral("Порт")).value(QStringLiteral("invalid")).toString(),
             QStringLiteral("не целое число"));
    // The flag shows the password in the JSON, which proves that the modem did hold it and that
    // the text run hid it.
    QCOMPARE(rows.value(QStringLiteral("Пароль")).value(QStringLiteral("value")).toString(), QStringLiteral("s3cret"));
}

// Four modems plugged one after another: three KVG100 with their own serial numbers and values, each a
// row of the fleet table, and a KVS1, refused; then the table against parameter files.
void TestCompanion::fleetExportAndTableDiff()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray image = work.newEeprom(QStringLiteral("KVG100"));
    const QByteArray other = work.newEeprom(QStringLiteral("KVS1"));
    QVERIFY(!image.isEmpty() && !other.isEmpty());
    const DemoModels demo;
    Device *model = demo.model();
    QVERIFY(saveValues(model, work.dir.filePath(QStringLiteral("defaults.sdp"))));
    const auto modem = [&](const Values &values) { return withValues(image, model, values); };
    const QString serial = QStringLiteral("Серийный номер");
    const QString apn = QStringLiteral("Точка доступа (APN)");
    const QString port = QStringLiteral("Порт");
    const QString password = QStringLiteral("Пароль");
    // The first modem keeps the defaults, the second has two other values, and the third has a
    // password. Each of these cases is used again when the table is compared with files.
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("m1.eeprom")), modem({{serial, QStringLiteral("SN-0001")}})));
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("m2.eeprom")),
                       modem({{serial, QStringLiteral("SN-0002")}, {apn, QStringLiteral("m2m.other")},
                              {port, QStringLiteral("12345")}})));
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("m3.eeprom")),
                       modem({{serial, QStringLiteral("SN-0003")}, {password, QStringLiteral("s3cret")}})));
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("m4.eeprom")), other));

    RunningTool fleet;
    // The virtual modem starts with nothing plugged in and takes its orders from the FIFO, as
    // signals could not say which of the four modems is meant.
    QStringList modems{QStringLiteral("--unplugged"), QStringLiteral("--control"), ControlFifo};
    for (int i = 1; i <= 4; ++i)
        modems << QStringLiteral("--model") << (i < 4 ? QStringLiteral("KVG100") : QStringLiteral("KVS1"))
               << QStringLiteral("--eeprom") << QStringLiteral("m%1.eeprom").arg(i);
    work.startBeside(fleet.process, modems, {QStringLiteral("read"), QStringLiteral("--each"), QStringLiteral("-o"),
                                     QStringLiteral("fleet.csv")});
    QString &out = fleet.out;
    QString &err = fleet.err;
    const auto collect = [&fleet] { fleet.collect(); };
    const QString next = QStringLiteral("fleet: waiting for the next modem\n");
    // Plugs modem number in, waits for its line, and unplugs it again.
    const auto serve = [&](int number, const QString &line) {
        // As in the station test, the count before the exchange tells the new waiting message from
        // the earlier ones. The modem is unplugged only after its line has been printed, so no
        // read is cut short, and the next is plugged in only after the tool has noticed the gap.
        const int waits = err.count(next);
        QVERIFY(work.control(QStringLiteral("plug %1").arg(number)));
        QTRY_VERIFY2_WITH_TIMEOUT((collect(), out.contains(line)), qPrintable(out + err), 60000);
        QVERIFY(work.control(QStringLiteral("unplug %1").arg(number)));
        QTRY_COMPARE_WITH_TIMEOUT((collect(), err.count(next)), waits + 1, 30000);
    };
    const QRegularExpression added(QStringLiteral("^KVG100 Серийный номер=\"SN-000(\\d)\", Версия прошивки=\"1.00\" "
                                                  "at usb:\\d{3}:\\d{3}: added to fleet.csv$"));
    for (int number = 1; number <= 3; ++number) {
        serve(number, QStringLiteral("\"SN-000%1\"").arg(number));
        if (QTest::currentTestFailed())
            return;
    }
    // The first modem settled the table's columns, and a KVS1 has no place in them. The refusal
    // must not end the loop's bookkeeping: it is counted in the sum below.
    serve(4, QStringLiteral(": refused, fleet.csv holds the columns of model KVG100; nothing was added"));
    if (QTest::currentTestFailed())
        return;
    ::kill(pid_t(fleet.process.processId()), SIGTERM);
    QVERIFY(fleet.process.waitForFinished(30000));
    collect();
    QVERIFY2(err.contains(QStringLiteral("fleet: 3 added to fleet.csv, 1 failed or refused\n")), qPrintable(err));
    QCOMPARE(fleet.process.exitCode(), 1);
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = added.match(lines.at(i));
        // The digit caught from the serial number has to equal the line's position, so the lines
        // stand in the order in which the modems were plugged in.
        QVERIFY2(match.hasMatch() && match.captured(1).toInt() == i + 1, qPrintable(lines.at(i)));
    }
    QVERIFY2(lines.at(3).startsWith(QStringLiteral("KVS1 ")), qPrintable(lines.at(3)));

    // One row per modem read, the read-only values first and the secret hidden.
    const QByteArray csv = readBytes(work.dir.filePath(QStringLiteral("fleet.csv")));
    // Searched in the raw bytes, before any parsing, so the password can't hide in a quoted cell
    // or a column the table reader skips.
    QVERIFY(!csv.contains("s3cret"));
    ValuesTable table;
    QString error;
    QVERIFY2(table.read(work.dir.filePath(QStringLiteral("fleet.csv")), &error), qPrintable(error));
    QCOMPARE(table.header().mid(0, 6), (QStringList{FleetTable::TimeColumn, FleetTable::PlaceColumn,
                                                    FleetTable::ModelColumn, serial, QStringLiteral("Версия прошивки"),
                                                    apn}));
    // One column for each parameter and three in front for the time, the place and the model.
    QCOMPARE(table.header().size(), model->parametrs().size() + 3);
    QCOMPARE(table.rowCount(), 3);
    // The column has to be in the header: indexOf gives -1 for an unknown name, and at() must not
    // be called with that.
    const auto cell = [&table](int row, const QString &column) { return table.row(row).at(table.header().indexOf(column)); };
    QStringList places;
    for (int row = 0; row < 3; ++row) {
        QVERIFY(QDateTime::fromString(cell(row, FleetTable::TimeColumn), Qt::ISODate).isValid());
        QCOMPARE(cell(row, FleetTable::ModelColumn), QStringLiteral("KVG100"));
        QCOMPARE(cell(row, serial), QStringLiteral("SN-000%1").arg(row + 1));
        places << cell(row, FleetTable::PlaceColumn);
        QVERIFY2(QRegularExpression(QStringLiteral("^usb:\\d{3}:\\d{3}$")).match(places.last()).hasMatch(),
                 qPrintable(places.last()));
    }
    QCOMPARE(cell(1, apn), QStringLiteral("m2m.other"));
    // A password that is set becomes ***, while an empty one stays empty, so the table shows
    // whether there is one without telling it.
    QCOMPARE(cell(2, password), QStringLiteral("***"));
    QCOMPARE(cell(0, password), QString());

    // The rows against a file: one line per cell that differs, named by the row's key columns.
    const auto label = [&places](int row) {
        // Rows are counted from 1 as in the tool's output, while places starts at 0. The number
        // appears twice, in the row and in the serial number, so label(2) speaks of row 2 and
        // SN-0002.
        return QStringLiteral("row %1 (Место=\"%2\", Модель=\"KVG100\", Серийный номер=\"SN-000%1\", "
                              "Версия прошивки=\"1.00\"): ").arg(row).arg(places.at(row - 1));
    };
    const QString notChecked = QStringLiteral("not checked: Пароль (secret, the table holds *** for them; "
                                              "read --each --show-secrets exports their values)\n");
    const Run defaults = runTool({QStringLiteral("diff"), QStringLiteral("fleet.csv"), QStringLiteral("defaults.sdp")},
                                 work.dir.path());
    // The first modem holds the defaults and yields nothing. The third differs in its password
    // alone, which is masked, so it leads to the closing "not checked" line and not to a
    // difference.
    QCOMPARE(defaults.out, label(2) + QStringLiteral("Точка доступа (APN) holds \"m2m.other\", the file has \"internet\"\n")
                     + label(2) + QStringLiteral("Порт holds \"12345\", the file has \"5000\"\n") + notChecked);
    QCOMPARE(defaults.exitCode, 1);

    // The file's port is cut to its field as a write cuts it: the second modem holds all of this file.
    QVERIFY(saveValues(model, work.dir.filePath(QStringLiteral("new.sdp")),
                       {{apn, QStringLiteral("m2m.other")}, {port, QStringLiteral("12345678")}}));
    // The arguments are the other way round than above, and the wording must stay the same: the
    // table's cell first, then the file's value.
    const Run changed = runTool({QStringLiteral("diff"), QStringLiteral("new.sdp"), QStringLiteral("fleet.csv")},
                                work.dir.path());
    QCOMPARE(changed.out, label(1) + QStringLiteral("Точка доступа (APN) holds \"internet\", the file has \"m2m.other\"\n")
                     + label(1) + QStringLiteral("Порт holds \"5000\", the file has \"12345\"\n")
                     + label(3) + QStringLiteral("Точка доступа (APN) holds \"internet\", the file has \"m2m.other\"\n")
                     + label(3) + QStringLiteral("Порт holds \"5000\", the file has \"12345\"\n") + notChecked);
    QCOMPARE(changed.exitCode, 1);

    // A batch that matches the file; a row of another model is one line.
    const QList<QByteArray> records = csv.split('\n');
    // The header and the first modem's row make a table that agrees with the defaults.
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("batch.csv")), records.at(0) + '\n' + records.at(1) + '\n'));
    const Run matches = runTool({QStringLiteral("diff"), QStringLiteral("batch.csv"), QStringLiteral("defaults.sdp")},
                                work.dir.path());
    // Nothing at all is printed: this row's password is empty, so no cell is masked and the "not
    // checked" line is not needed either.
    QCOMPARE(matches.out, QString());
    QCOMPARE(matches.exitCode, 0);
    // The first row is turned into a KVS1 by its model cell, and the third is kept. That one has a
    // masked password, which brings the "not checked" line back.
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("mixed.csv")), records.at(0) + '\n'
                       + QByteArray(records.at(1)).replace(",KVG100,", ",KVS1,") + '\n' + records.at(3) + '\n'));
    const Run mixed = runTool({QStringLiteral("diff"), QStringLiteral("mixed.csv"), QStringLiteral("defaults.sdp")},
                              work.dir.path());
    // The label ends in ": ", and the message for another model starts with its own colon, so two
    // characters are cut off. The row's other cells must not be compared, since they belong to
    // another model's parameters.
    QCOMPARE(mixed.out, label(1).replace(QStringLiteral("Модель=\"KVG100\""), QStringLiteral("Модель=\"KVS1\""))
                     .chopped(2)
                     + QStringLiteral(": a modem of model \"KVS1\", defaults.sdp is for model KVG100\n") + notChecked);
    QCOMPARE(mixed.exitCode, 1);
}

void TestCompanion::fleetExportRefusesAnotherTable()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray values("Серийный номер,Порт\nSN-1,5000\n");
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("values.csv")), values));
    // Refused before any modem is looked for: none is plugged here.
    const Run refused = runTool({QStringLiteral("read"), QStringLiteral("--each"), QStringLiteral("-o"),
                                 QStringLiteral("values.csv")}, work.dir.path());
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("values.csv: its first row is not the header of a fleet table of any "
                                                 "model of ./config/setupdevice.xml")),
             qPrintable(refused.err));
    // The file is somebody's table of values. It has to survive the refusal byte for byte, with no
    // row added at its end.
    QCOMPARE(readBytes(work.dir.filePath(QStringLiteral("values.csv"))), values);

    // Four combinations that have to be refused: --each without an output file, --each into a file
    // that is no table, two tables compared with each other, and JSON for a table comparison.
    const QList<QStringList> usage{
        {QStringLiteral("read"), QStringLiteral("--each")},
        {QStringLiteral("read"), QStringLiteral("--each"), QStringLiteral("-o"), QStringLiteral("modem.sdp")},
        {QStringLiteral("diff"), QStringLiteral("values.csv"), QStringLiteral("values.csv")},
        {QStringLiteral("--json"), QStringLiteral("diff"), QStringLiteral("values.csv"), QStringLiteral("a.sdp")},
    };
    for (const QStringList &arguments : usage)
        QCOMPARE(runTool(arguments, work.dir.path()).exitCode, 2);
    // The second of them names this file, and the refusal has to come before it is created.
    QVERIFY(!QFile::exists(work.dir.filePath(QStringLiteral("modem.sdp"))));

    QVERIFY(saveValues(DemoModels().model(), work.dir.filePath(QStringLiteral("a.sdp"))));
    const Run missing = runTool({QStringLiteral("diff"), QStringLiteral("none.csv"), QStringLiteral("a.sdp")},
                                work.dir.path());
    QCOMPARE(missing.exitCode, 2);
    QVERIFY2(missing.err.contains(QStringLiteral("none.csv: файл не открывается")), qPrintable(missing.err));
    // A values table of the station compares too: the key column names the row, an unknown column is a finding.
    QVERIFY(writeBytes(work.dir.filePath(QStringLiteral("station.csv")),
                       "Серийный номер;Порт;Скорость\nSN-1;5000;9600\nSN-2;5001;9600\n"));
    // This table uses semicolons, unlike the one above. Its first row holds the default port 5000
    // and gives no line; the second differs and is named by its serial number. The unknown column
    // is reported once, not for each row.
    const Run station = runTool({QStringLiteral("diff"), QStringLiteral("a.sdp"), QStringLiteral("station.csv")},
                                work.dir.path());
    QCOMPARE(station.out, QStringLiteral("column \"Скорость\" names no parameter of model KVG100\n"
                                         "row 2 (Серийный номер=\"SN-2\"): Порт holds \"5001\", the file has \"5000\"\n"));
    QCOMPARE(station.exitCode, 1);
}

// Ctrl+C in the terminal reaches write --each's whole process group while the modem is in the middle of its
// write: the flashers are in a group of their own, so the write finishes and is reported, then the loop ends.
void TestCompanion::writeEachFinishesOnCtrlC()
{
    Workspace work;
    QVERIFY(work.prepare());
    const QByteArray image = work.newEeprom(QStringLiteral("KVG100"));
    QVERIFY(!image.isEmpty() && writeBytes(work.eeprom, image));
    const DemoModels demo;
    const Values fileValues{{Apn, QStringLiteral("m2m.station")}};
    // Without a change in the file there might be nothing to write and so no write to interrupt.
    QVERIFY(saveValues(demo.model(), work.dir.filePath(QStringLiteral("new.sdp")), fileValues));

    GroupLeaderProcess tool;
    // Has to be set before the start. With a group of its own, the tool and its virtual modem can
    // be sent a signal without hitting the test program.
    tool.setLeadsGroup(true);
    work.startBeside(tool,
                     {QStringLiteral("--model"), QStringLiteral("KVG100"), QStringLiteral("--eeprom"), work.eeprom,
                      QStringLiteral("--unplugged"), QStringLiteral("--control"), ControlFifo},
                     {QStringLiteral("write"), QStringLiteral("new.sdp"), QStringLiteral("--each")});
    // Runs on every way out of the test, including a failed check. The group is signalled first,
    // while its leader still exists.
    const auto end = qScopeGuard([&tool] {
        // The companion goes with its virtual modem instead of running on alone.
        tool.signalGroup(SIGKILL);
        tool.kill();
        tool.waitForFinished();
    });
    QString err;
    // The hold is ordered ahead of the plug on the same line; sent later, it could come when the
    // write was already over.
    QVERIFY(work.control(QStringLiteral("hold 1 0; plug 1")));
    // The virtual modem says when it is holding, and the interrupt must not be sent before that,
    // or it would reach the loop while it is idle and test nothing.
    QTRY_VERIFY2_WITH_TIMEOUT((err += QString::fromUtf8(tool.readAllStandardError()),
                               err.contains(QStringLiteral("virtualmodem: holding "))),
                              qPrintable(err), 60000);
    // The signal goes out while the modem is held, and the release comes after it, so the write is
    // sure to be unfinished when the interrupt arrives.
    QVERIFY(tool.signalGroup(SIGINT));
    QVERIFY(work.control(QStringLiteral("release 1")));
    QVERIFY(tool.waitForFinished(60000));
    err += QString::fromUtf8(tool.readAllStandardError());
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral(": written and verified, backup backup/KVG100-")), qPrintable(out + err));
    // The interrupted write counts as done, nothing as failed, and so the exit code is 0 despite
    // the Ctrl+C.
    QVERIFY2(err.contains(QStringLiteral("station: 1 written, 0 failed or refused\n")), qPrintable(err));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    // The modem holds its old bytes with the one changed value, so the write was neither cut off
    // nor repeated with something else.
    QCOMPARE(readBytes(work.eeprom).toHex(), withValues(image, demo.model(), fileValues).toHex());
}

QTEST_MAIN(TestCompanion)
#include "tst_companion.moc"
