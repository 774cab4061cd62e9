// The station window as the operator sees it: the built program under Xvfb beside several virtual modems,
// driven through the window system with xdotool; what it showed is read from its log and its export.
#include <QtTest>

#include <QImage>
#include <QProcess>
#include <QTextCodec>

#include <memory>

#include "files/csvtable.h"
#include "files/journal.h"
#include "files/modelcatalog.h"
#include "files/parametrfile.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/modembench.h"
#include "tests/support/postgresserver.h"
#include "tests/support/testmodel.h"

namespace {

const int StepTimeoutMs = 30000;
// Modems written at once under a sanitizer on a busy machine: a round may take minutes.
const int RoundTimeoutMs = 240000;
const QString Serial = QStringLiteral("Серийный номер");
const QString Apn = QStringLiteral("Точка доступа (APN)");
const QString Port = QStringLiteral("Порт");
const QString WarningTitle = QStringLiteral("Ошибочная ситуация");

// The banner across the window's top: a click there gives the window the keyboard for its shortcuts.
const QPoint Banner(300, 8);

// The tile colours of written, failed and refused modems, and how many of their pixels a tile shows at least.
const QRgb Green = qRgb(0xC8, 0xE6, 0xC9);
const QRgb Red = qRgb(0xFF, 0xCD, 0xD2);
const QRgb Grey = qRgb(0xE0, 0xE0, 0xE0);
const int TilePixels = 15000;
// The banner's colours, running and stopped.
const QRgb RunningBanner = qRgb(0x2E, 0x7D, 0x32);
const QRgb StoppedBanner = qRgb(0xC6, 0x28, 0x28);

// The X screen the program and xdotool use: the test's own display, or another screen of it.
QString screenDisplay;

QProcessEnvironment displayEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!screenDisplay.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), screenDisplay);
    return environment;
}

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    // With standard input open, xdotool waits to read further commands from it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessEnvironment(displayEnvironment());
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A shown window whose title contains the text, or (byClass) whose WM_CLASS instance is it; empty when none.
QString shownWindow(const QString &text, bool byClass = false)
{
    return xdotool({"search", "--onlyvisible", byClass ? "--classname" : "--name", text}).section('\n', 0, 0);
}

QPoint windowOrigin(const QString &window)
{
    const QString geometry = xdotool({"getwindowgeometry", "--shell", window});
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("X=(\\d+)\\s+Y=(\\d+)")).match(geometry);
    return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-1, -1);
}

void clickAt(const QPoint &point)
{
    // The pointer stays on the screen it is on unless told to go to another.
    const QString screen = screenDisplay.section(QLatin1Char('.'), 1);
    xdotool(QStringList{"mousemove"} + (screen.isEmpty() ? QStringList() : QStringList{"--screen", screen})
            + QStringList{QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

int pixelsOf(const QImage &image, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

// The widest run of colour in any line of the image, in pixels.
int widestRun(const QImage &image, QRgb colour)
{
    int widest = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF) ? run + 1 : 0;
            widest = qMax(widest, run);
        }
    }
    return widest;
}

// The areas of the connected regions of colour at least least pixels large: each a tile's background.
QList<int> regionsOf(const QImage &image, QRgb colour, int least)
{
    const int width = image.width();
    QVector<bool> seen(width * image.height());
    const auto matches = [&](int x, int y) {
        return (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    };
    QList<int> areas;
    for (int start = 0; start < seen.size(); ++start) {
        if (seen.at(start) || !matches(start % width, start / width))
            continue;
        int area = 0;
        QVector<int> stack{start};
        seen[start] = true;
        while (!stack.isEmpty()) {
            const int at = stack.takeLast();
            ++area;
            const int x = at % width;
            const int y = at / width;
            const QPoint next[] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const QPoint &point : next) {
                const int index = point.y() * width + point.x();
                if (image.rect().contains(point) && !seen.at(index) && matches(point.x(), point.y())) {
                    seen[index] = true;
                    stack.append(index);
                }
            }
        }
        if (area >= least)
            areas << area;
    }
    return areas;
}

// The records of an export, read back as a spreadsheet would: the mark dropped, cells split at ';'.
QList<QStringList> exportedRecords(const QByteArray &bytes, QString *error)
{
    QList<QStringList> records;
    QString text;
    int badLine = 0;
    if (!bytes.startsWith(CsvTable::Bom) || !CsvTable::decode(bytes, &text, &badLine)) {
        *error = QStringLiteral("no UTF-8 with its mark");
        return records;
    }
    int pos = 0;
    int line = 1;
    while (pos < text.size()) {
        QStringList cells;
        if (!CsvTable::readRecord(text, &pos, &line, CsvTable::Semicolon, &cells, error))
            return records;
        records << cells;
    }
    return records;
}

// A time as the exports give it: local, with the offset from UTC.
const QRegularExpression LocalTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d$"));

} // namespace

class tst_StationWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fourModems();
    void invalidFileRefused();
    void closeWaitsForWrites();
    void socketsReplugAndFix();
    void eightTilesFit_data();
    void eightTilesFit();
    void journalSearch_data();
    void journalSearch();
    void remembersFiles();
    void deadStationNamed();

private:
    // A bench with a log folder and the demo's KVG100 model read.
    void prepareBench();
    // The KVG100's default EEPROM with a serial number of its own.
    QByteArray modem(const QString &serial);
    // A parameter file of the KVG100 at its defaults but for the values given; its path.
    QString parametrFile(const QString &name, const QList<QPair<QString, QString>> &values);
    // image as a write of those values leaves it.
    QByteArray withValues(QByteArray image, const QList<QPair<QString, QString>> &values) const;
    void startStation(const QStringList &arguments);
    QString programLog() const;
    // Prints the log without its parameter listings, for a failure's reader.
    void printStory() const;
    // Saves what the window shows (Ctrl+S) as name through the dialog titled title; the file's records.
    void exportShown(const QString &title, const QString &name, QList<QStringList> *records);
    // Whether count modems have ended; prints the story when they do not in time.
    bool resultsCome(int count) const;
    // Whether the counters come to say expected: their line follows a result's line a moment later.
    // Prints the story when they do not.
    bool countersSay(const QString &expected) const;
    // The log lines that start with what, text after it.
    QStringList logged(const QString &what) const;
    // The result line of the tile that showed this serial number; empty when none.
    QString tileOf(const QString &serial) const;
    void click(const QPoint &place);
    // Gives the window the keyboard and presses keys.
    void press(const QString &keys);
    // The tile summaries of the modem with this serial number, in the order they ended.
    QStringList tilesOf(const QString &serial) const;
    // Answers an open file dialog whose title contains title with path, typed as a user would.
    bool answerFileDialog(const QString &title, const QString &path);
    bool answerBox(const QString &title);
    // A screenshot of the screen in the test's folder; with a document name, copied into doc/ as well, for the
    // README to show.
    QString screenshot(const QString &name, const QString &document = QString());

    std::unique_ptr<ModemBench> bench;
    std::unique_ptr<ModelCatalog> catalog;
    Device *model = nullptr;
    std::unique_ptr<QProcess> program;
    QString window;
    QPoint origin;
    QString scale;
};

void tst_StationWindow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY2(qgetenv("QT_QPA_PLATFORM") == "xcb" && !qgetenv("DISPLAY").isEmpty(),
             "run on an X display (CTest runs it under xvfb-run)");
    for (const char *tool : {"xdotool", "import", "avrdude", "umockdev-wrapper"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
}

void tst_StationWindow::cleanup()
{
    if (program) {
        if (program->state() != QProcess::NotRunning) {
            program->terminate();
            if (!program->waitForFinished(10000))
                program->kill();
            program->waitForFinished(5000);
        }
        program.reset();
    }
    model = nullptr;
    catalog.reset();
    bench.reset();
    window.clear();
    screenDisplay.clear();
    scale.clear();
}

void tst_StationWindow::prepareBench()
{
    bench.reset(new ModemBench);
    QVERIFY(bench->isValid());
    QVERIFY(QDir(bench->path()).mkpath(QStringLiteral("log")));
    catalog.reset(new ModelCatalog);
    QString error;
    QVERIFY2(catalog->read(bench->descriptionPath(), &error), qPrintable(error));
    model = catalog->byId(QStringLiteral("KVG100"));
    QVERIFY(model);
}

QByteArray tst_StationWindow::modem(const QString &serial)
{
    return withValues(bench->newEeprom(QStringLiteral("KVG100")), {{Serial, serial}});
}

QString tst_StationWindow::parametrFile(const QString &name, const QList<QPair<QString, QString>> &values)
{
    ModelCatalog::fillDefaults(model);
    for (const auto &value : values)
        findParametr(model, value.first)->setValue(value.second);
    const QString path = bench->filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    return saveParametrFile(path, model) ? path : QString();
}

QByteArray tst_StationWindow::withValues(QByteArray image, const QList<QPair<QString, QString>> &values) const
{
    for (const auto &value : values) {
        const Parametr *field = findParametr(model, value.first);
        putField(image, model->baseOffset() + field->offset(), field->len(), value.second);
    }
    return image;
}

void tst_StationWindow::startStation(const QStringList &arguments)
{
    program.reset(new QProcess);
    QProcessEnvironment environment = displayEnvironment();
    if (!scale.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    program->setProcessEnvironment(environment);
    bench->start(*program, QStringLiteral(PROGRAM), arguments);
    QVERIFY(program->waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!(window = shownWindow(QStringLiteral("setupdevice-station"), true)).isEmpty(),
                             StepTimeoutMs);
    origin = windowOrigin(window);
    QVERIFY(origin.x() >= 0);
}

QString tst_StationWindow::programLog() const
{
    QFile file(bench->filePath(QStringLiteral("log/setupdevice-station.log")));
    return file.open(QIODevice::ReadOnly) ? QTextCodec::codecForName("CP1251")->toUnicode(file.readAll()) : QString();
}

void tst_StationWindow::printStory() const
{
    for (const QString &line : programLog().split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral(" :  ")))
            fprintf(stderr, "%s\n", qPrintable(line));
    }
}

bool tst_StationWindow::resultsCome(int count) const
{
    if (QTest::qWaitFor([&] { return logged(QStringLiteral("Итог модема:")).size() >= count; }, RoundTimeoutMs))
        return true;
    printStory();
    return false;
}

bool tst_StationWindow::countersSay(const QString &expected) const
{
    if (QTest::qWaitFor([&] { return logged(QStringLiteral("Счётчики:")).endsWith(expected); }, StepTimeoutMs))
        return true;
    printStory();
    return false;
}

void tst_StationWindow::exportShown(const QString &title, const QString &name, QList<QStringList> *records)
{
    const QString exported = bench->filePath(name);
    press(QStringLiteral("ctrl+s"));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(title).isEmpty(), StepTimeoutMs);
    QVERIFY(answerFileDialog(title, exported));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(exported), StepTimeoutMs);
    QString error;
    *records = exportedRecords(ModemBench::readBytes(exported), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QStringList tst_StationWindow::logged(const QString &what) const
{
    QStringList found;
    for (const QString &line : programLog().split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QStringLiteral(" - ") + what);
        if (at >= 0)
            found << line.mid(at + 3 + what.size()).trimmed();
    }
    return found;
}

QString tst_StationWindow::tileOf(const QString &serial) const
{
    for (const QString &line : logged(QStringLiteral("Итог модема:"))) {
        if (line.contains(QStringLiteral("| %1: %2 |").arg(Serial, serial)))
            return line;
    }
    return QString();
}

void tst_StationWindow::click(const QPoint &place)
{
    clickAt(origin + place);
}

void tst_StationWindow::press(const QString &keys)
{
    click(Banner);
    xdotool({"key", keys});
}

QStringList tst_StationWindow::tilesOf(const QString &serial) const
{
    return logged(QStringLiteral("Итог модема:")).filter(QStringLiteral("| %1: %2 |").arg(Serial, serial));
}

bool tst_StationWindow::answerFileDialog(const QString &title, const QString &path)
{
    const QString dialog = shownWindow(title);
    if (dialog.isEmpty())
        return false;
    // Without a window manager a click gives the dialog the keyboard; the file name field has the focus.
    clickAt(windowOrigin(dialog) + QPoint(4, 4));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "5", path});
    xdotool({"key", "Return"});
    return true;
}

bool tst_StationWindow::answerBox(const QString &title)
{
    const QString box = shownWindow(title);
    if (box.isEmpty())
        return false;
    clickAt(windowOrigin(box) + QPoint(4, 4));
    xdotool({"key", "Return"});
    return true;
}

QString tst_StationWindow::screenshot(const QString &name, const QString &document)
{
    const QString folder = QStringLiteral(WORKDIR "/") + QString::fromLatin1(QTest::currentTestFunction());
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    QProcess import;
    import.setProcessEnvironment(displayEnvironment());
    import.start(QStringLiteral("import"), {"-window", "root", path});
    import.waitForFinished(30000);
    // The documents' copies only on request, so that a test run leaves the checkout as it was.
    if (!document.isEmpty() && qEnvironmentVariableIsSet("SD_UPDATE_DOC_SCREENSHOTS")) {
        const QString shown = QStringLiteral(DOCDIR "/") + document + QStringLiteral(".png");
        QFile::remove(shown);
        QFile::copy(path, shown);
    }
    return path;
}

// Two modems of the file's model written, one of another model left alone, one cut off mid-write.
void tst_StationWindow::fourModems()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QList<QPair<QString, QString>> values{{Apn, QStringLiteral("station.apn")}, {Port, QStringLiteral("7001")}};
    const QString file = parametrFile(QStringLiteral("station.sdp"), values);
    QVERIFY(!file.isEmpty());
    const QByteArray first = modem(QStringLiteral("100000000001"));
    const QByteArray second = modem(QStringLiteral("100000000002"));
    const QByteArray other = bench->newEeprom(QStringLiteral("KVS1"));
    const QByteArray cut = modem(QStringLiteral("100000000004"));
    const QString firstFile = bench->addModem(QStringLiteral("KVG100"), first);
    const QString secondFile = bench->addModem(QStringLiteral("KVG100"), second);
    const QString otherFile = bench->addModem(QStringLiteral("KVS1"), other);
    bench->addModem(QStringLiteral("KVG100"), cut);

    startStation({file});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 1, StepTimeoutMs);
    QVERIFY2(logged(QStringLiteral("Станция готова:")).first().contains(QStringLiteral("Модель KVG100")),
             qPrintable(programLog().right(800)));
    // Reads send no EEPROM blocks: the fourth modem is read whole and cut off in its write.
    QVERIFY(bench->control(QStringLiteral("cut 4 2")));
    press(QStringLiteral("F5"));

    QVERIFY(resultsCome(4));
    QCOMPARE(logged(QStringLiteral("Итог модема:")).size(), 4);
    for (const QString &serial : {QStringLiteral("100000000001"), QStringLiteral("100000000002")})
        QVERIFY2(tileOf(serial).endsWith(QStringLiteral("| written | записан и проверен")), qPrintable(tileOf(serial)));
    QVERIFY2(tileOf(QStringLiteral("100000000004")).endsWith(
                     QStringLiteral("| failed | не записан: модем отключён во время записи")),
             qPrintable(tileOf(QStringLiteral("100000000004"))));
    QString refusal;
    for (const QString &line : logged(QStringLiteral("Итог модема:"))) {
        if (line.contains(QStringLiteral("Модель: KVS1")))
            refusal = line;
    }
    QVERIFY2(refusal.endsWith(QStringLiteral("| refused | другая модель — не тронут")), qPrintable(refusal));
    QVERIFY(countersSay(QStringLiteral("записано 2, ошибок 1, отказов 1")));

    // The colours are on the screen, once the last result is painted: two green tiles, one red, one grey.
    const auto tilesShown = [](const QString &shot) {
        const QImage image(shot);
        return pixelsOf(image, Green) > 2 * TilePixels && pixelsOf(image, Red) > TilePixels
                && pixelsOf(image, Grey) > TilePixels;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tilesShown(screenshot(QStringLiteral("four-modems"), QStringLiteral("station"))),
                             StepTimeoutMs);

    // The written modems hold the file's values byte for byte, the other model is untouched.
    QCOMPARE(ModemBench::readBytes(firstFile).toHex(), withValues(first, values).toHex());
    QCOMPARE(ModemBench::readBytes(secondFile).toHex(), withValues(second, values).toHex());
    QCOMPARE(ModemBench::readBytes(otherFile).toHex(), other.toHex());

    // The session's rows, exported: a header and one row per modem with its result and reason.
    QList<QStringList> records;
    exportShown(QStringLiteral("Экспорт записей смены"), QStringLiteral("session.csv"), &records);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(records.size(), 5);
    const QStringList header = records.takeFirst();
    const int key = header.indexOf(QStringLiteral("Значение ключа"));
    const int result = header.indexOf(QStringLiteral("Итог"));
    const int reason = header.indexOf(QStringLiteral("Причина"));
    const int backup = header.indexOf(QStringLiteral("Резервная копия"));
    const int time = header.indexOf(QStringLiteral("Время"));
    const int written = header.indexOf(QStringLiteral("Записанные значения"));
    QVERIFY(key >= 0 && result >= 0 && reason >= 0 && backup >= 0 && time >= 0 && written >= 0);
    for (const QStringList &cells : qAsConst(records)) {
        QCOMPARE(cells.size(), header.size());
        QVERIFY2(LocalTime.match(cells.at(time)).hasMatch(), qPrintable(cells.at(time)));
    }
    QMap<QString, QStringList> byKey;
    for (const QStringList &cells : qAsConst(records))
        byKey.insert(cells.value(key), cells);
    QCOMPARE(byKey.value(QStringLiteral("100000000001")).value(result), QStringLiteral("записан"));
    QCOMPARE(byKey.value(QStringLiteral("100000000002")).value(result), QStringLiteral("записан"));
    QCOMPARE(byKey.value(QStringLiteral("100000000004")).value(result), QStringLiteral("ошибка"));
    QCOMPARE(byKey.value(QStringLiteral("100000000004")).value(reason),
             QStringLiteral("не записан: модем отключён во время записи"));
    QCOMPARE(byKey.value(QStringLiteral("000000000000")).value(result), QStringLiteral("отказ"));
    // The values each written modem got, as the journal has them; none for the modem left alone.
    QVERIFY2(byKey.value(QStringLiteral("100000000001")).value(written).contains(QStringLiteral("station.apn")),
             qPrintable(byKey.value(QStringLiteral("100000000001")).value(written)));
    QVERIFY(byKey.value(QStringLiteral("000000000000")).value(written).isEmpty());
    // Each written modem's backup is where the row says.
    QVERIFY(QFileInfo::exists(bench->filePath(byKey.value(QStringLiteral("100000000001")).value(backup))));
}

// A file with a value its rules refuse, opened through the dialog: a warning names it and nothing starts.
void tst_StationWindow::invalidFileRefused()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QString file = parametrFile(QStringLiteral("files/bad.sdp"), {{Port, QStringLiteral("99999")}});
    QVERIFY(!file.isEmpty());
    const QByteArray image = modem(QStringLiteral("100000000001"));
    const QString modemFile = bench->addModem(QStringLiteral("KVG100"), image);
    startStation({});
    if (QTest::currentTestFailed())
        return;

    press(QStringLiteral("ctrl+o"));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(QStringLiteral("Открыть файл параметров")).isEmpty(), StepTimeoutMs);
    QVERIFY(answerFileDialog(QStringLiteral("Открыть файл параметров"), file));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(WarningTitle).isEmpty(), StepTimeoutMs);
    screenshot(QStringLiteral("refused"));
    const QString warning = logged(QStringLiteral("Предупреждение:")).value(0);
    QVERIFY2(warning.contains(QStringLiteral("Запись невозможна")) && warning.contains(file)
                     && warning.contains(Port), qPrintable(warning));
    QVERIFY(answerBox(WarningTitle));
    QTRY_VERIFY_WITH_TIMEOUT(shownWindow(WarningTitle).isEmpty(), StepTimeoutMs);
    // The dialog's folder is kept for the next time, apart from the main window's.
    QSettings settings(bench->filePath(QStringLiteral("config/setupdevice.ini")), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("station/lastFolder")).toString(), QFileInfo(file).absolutePath());

    // "Старт" does nothing; the dialog opened after it shows the click was handled.
    press(QStringLiteral("F5"));
    press(QStringLiteral("ctrl+o"));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(QStringLiteral("Открыть файл параметров")).isEmpty(), StepTimeoutMs);
    xdotool({"key", "Escape"});
    QVERIFY2(logged(QStringLiteral("Строка состояния:")).filter(QStringLiteral("Станция работает")).isEmpty(),
             qPrintable(programLog().right(800)));
    QCOMPARE(ModemBench::readBytes(modemFile).toHex(), image.toHex());
    QVERIFY(!QFileInfo::exists(bench->filePath(QStringLiteral("backup"))));
}

// Closed mid-write, the window says what it waits for, lets the write finish and starts no other.
void tst_StationWindow::closeWaitsForWrites()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QList<QPair<QString, QString>> values{{Apn, QStringLiteral("closing.apn")}};
    const QString file = parametrFile(QStringLiteral("station.sdp"), values);
    const QByteArray first = modem(QStringLiteral("100000000001"));
    const QByteArray second = modem(QStringLiteral("100000000002"));
    const QString firstFile = bench->addModem(QStringLiteral("KVG100"), first);
    const QString secondFile = bench->addModem(QStringLiteral("KVG100"), second);
    // The flashing tool holds a write until the test lets it go.
    const QString tool = bench->filePath(QStringLiteral("setupdevice.dll"));
    const QString dfutool = QFile::symLinkTarget(tool);
    QVERIFY(!dfutool.isEmpty());
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "case \" $* \" in *\" flash \"*) : > writing; "
                                          "while [ ! -e go ]; do sleep 0.1; done ;; esac\n"
                                          "exec '%1' \"$@\"\n").arg(dfutool);
    QVERIFY(QFile::remove(tool) && ModemBench::writeBytes(tool, script.toUtf8())
            && QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner));

    startStation({file});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(bench->control(QStringLiteral("unplug 2")));
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 1, StepTimeoutMs);
    press(QStringLiteral("F5"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench->filePath(QStringLiteral("writing"))), StepTimeoutMs);

    press(QStringLiteral("ctrl+q"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Строка состояния:"))
                                     .contains(QStringLiteral("Дождитесь окончания записи: 1 модем(ов)…")),
                             StepTimeoutMs);
    screenshot(QStringLiteral("closing"));
    QCOMPARE(program->state(), QProcess::Running);
    QVERIFY(!shownWindow(QStringLiteral("setupdevice-station"), true).isEmpty());

    // A modem plugged now is seen by the station's polls, which go on for the write, and never served.
    program->readAllStandardError();
    QVERIFY(bench->control(QStringLiteral("plug 2")));
    QString modemOutput;
    QTRY_VERIFY_WITH_TIMEOUT((modemOutput += QString::fromUtf8(program->readAllStandardError()))
                                     .contains(QStringLiteral("plugged modem 2")), StepTimeoutMs);
    QTest::qWait(1000);
    QVERIFY(ModemBench::writeBytes(bench->filePath(QStringLiteral("go")), QByteArray()));

    QVERIFY(program->waitForFinished(StepTimeoutMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
    QCOMPARE(logged(QStringLiteral("Итог модема:")).size(), 1);
    QVERIFY2(tileOf(QStringLiteral("100000000001")).endsWith(QStringLiteral("| written | записан и проверен")),
             qPrintable(programLog().right(800)));
    QCOMPARE(ModemBench::readBytes(firstFile).toHex(), withValues(first, values).toHex());
    QCOMPARE(ModemBench::readBytes(secondFile).toHex(), second.toHex());
    QVERIFY(logged(QStringLiteral("Строка состояния:")).contains(QStringLiteral("Станция остановлена.")));
}

// Tiles keep their socket's name when a modem is replugged (a new bus address); a red tile goes once its
// serial number is written on another socket; the banner says whether the station runs.
void tst_StationWindow::socketsReplugAndFix()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QString file = parametrFile(QStringLiteral("station.sdp"), {{Apn, QStringLiteral("socket.apn")}});
    QVERIFY(!file.isEmpty());
    bench->setStartUnplugged(true);
    for (const QString &serial : {QStringLiteral("100000000001"), QStringLiteral("100000000002"),
                                  QStringLiteral("100000000003"), QStringLiteral("100000000003")})
        bench->addModem(QStringLiteral("KVG100"), modem(serial));
    {
        QSettings settings(bench->filePath(QStringLiteral("config/setupdevice.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("sockets/1-2"), QStringLiteral("Гнездо 2"));
    }
    startStation({file});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 1, StepTimeoutMs);
    QCOMPARE(logged(QStringLiteral("Табло:")), QStringList{QStringLiteral("ОСТАНОВЛЕНА")});
    press(QStringLiteral("F5"));
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Табло:")).value(1), QStringLiteral("РАБОТАЕТ"), StepTimeoutMs);

    // The third modem is cut off in its write.
    QVERIFY(bench->control(QStringLiteral("cut 3 2")));
    QVERIFY(bench->control(QStringLiteral("plug 1; plug 2; plug 3")));
    QVERIFY(resultsCome(3));
    QCOMPARE(logged(QStringLiteral("Итог модема:")).size(), 3);
    QVERIFY2(tilesOf(QStringLiteral("100000000001")).value(0).startsWith(QStringLiteral("1-1 [usb:001:")),
             qPrintable(tilesOf(QStringLiteral("100000000001")).value(0)));
    const QString named = tilesOf(QStringLiteral("100000000002")).value(0);
    QVERIFY2(named.startsWith(QStringLiteral("Гнездо 2 (1-2) [usb:001:")), qPrintable(named));
    const QString cut = tilesOf(QStringLiteral("100000000003")).value(0);
    QVERIFY2(cut.startsWith(QStringLiteral("1-3 [")) && cut.contains(QStringLiteral("| failed |")), qPrintable(cut));
    QVERIFY(countersSay(QStringLiteral("записано 2, ошибок 1, отказов 0")));
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOf(QImage(screenshot(QStringLiteral("failed"), QStringLiteral("station-failed"))), Red)
                                     > TilePixels, StepTimeoutMs);

    // Replugged: a new bus address, the same socket and name.
    QVERIFY(bench->control(QStringLiteral("unplug 2")));
    QVERIFY(bench->control(QStringLiteral("plug 2")));
    QTRY_VERIFY2_WITH_TIMEOUT(tilesOf(QStringLiteral("100000000002")).size() == 2,
                              qPrintable(programLog().right(3000)), 60000);
    const QString replugged = tilesOf(QStringLiteral("100000000002")).at(1);
    QCOMPARE(replugged.section(QLatin1Char('['), 0, 0), named.section(QLatin1Char('['), 0, 0));
    QVERIFY2(replugged.section(QLatin1Char(']'), 0, 0) != named.section(QLatin1Char(']'), 0, 0), qPrintable(replugged));

    // The cut-off serial number written on the fourth socket: the red tile and its failure are cleared.
    QVERIFY(bench->control(QStringLiteral("plug 4")));
    QTRY_VERIFY2_WITH_TIMEOUT(tilesOf(QStringLiteral("100000000003")).size() == 2,
                              qPrintable(programLog().right(3000)), 60000);
    QVERIFY2(tilesOf(QStringLiteral("100000000003")).at(1).startsWith(QStringLiteral("1-4 [")),
             qPrintable(tilesOf(QStringLiteral("100000000003")).at(1)));
    QVERIFY2(logged(QStringLiteral("Ошибка исправлена:")).value(0).startsWith(QStringLiteral("1-3 [")),
             qPrintable(programLog().right(2000)));
    QVERIFY(countersSay(QStringLiteral("записано 4, ошибок 0 (исправлено 1), отказов 0")));
    QTRY_VERIFY_WITH_TIMEOUT(pixelsOf(QImage(screenshot(QStringLiteral("fixed"), QStringLiteral("station-fixed"))), Red) == 0, StepTimeoutMs);
    QVERIFY(widestRun(QImage(screenshot(QStringLiteral("fixed"))), RunningBanner) > 1000);

    press(QStringLiteral("F6"));
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Табло:")).last(), QStringLiteral("ОСТАНОВЛЕНА"), StepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(widestRun(QImage(screenshot(QStringLiteral("stopped"), QStringLiteral("station-stopped"))),
                                       StoppedBanner) > 1000,
                             StepTimeoutMs);
}

void tst_StationWindow::eightTilesFit_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<int>("width");
    // The CMake file gives the display these screens.
    QTest::newRow("1024x600") << QStringLiteral(".1") << QString() << 1024;
    QTest::newRow("scale 2 on 2048x1200") << QStringLiteral(".2") << QStringLiteral("2") << 2048;
}

// Eight written modems on a small screen: every tile is whole on the screen beside the banner.
void tst_StationWindow::eightTilesFit()
{
    QFETCH(QString, screen);
    QFETCH(QString, factor);
    QFETCH(int, width);
    screenDisplay = QString::fromLocal8Bit(qgetenv("DISPLAY")).section(QLatin1Char('.'), 0, 0) + screen;
    scale = factor;
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QString file = parametrFile(QStringLiteral("station.sdp"), {{Apn, QStringLiteral("eight.apn")}});
    QVERIFY(!file.isEmpty());
    for (int i = 1; i <= 8; ++i)
        bench->addModem(QStringLiteral("KVG100"), modem(QStringLiteral("10000000000%1").arg(i)));
    startStation({file});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 1, StepTimeoutMs);
    // A key pressed while the window is still being mapped may go nowhere; a second F5 does no harm.
    QTRY_VERIFY_WITH_TIMEOUT((press(QStringLiteral("F5")), logged(QStringLiteral("Табло:")).contains(QStringLiteral("РАБОТАЕТ"))),
                             StepTimeoutMs);
    QVERIFY(resultsCome(8));
    QCOMPARE(logged(QStringLiteral("Итог модема:")).size(), 8);
    QVERIFY(countersSay(QStringLiteral("записано 8, ошибок 0, отказов 0")));
    // Eight green regions as large as each other: none cut by the screen's edge or scrolled out of sight.
    const int factorOr1 = factor.isEmpty() ? 1 : factor.toInt();
    const int least = 4000 * factorOr1 * factorOr1;
    const QString name = QStringLiteral("eight-%1").arg(width);
    const auto eightWhole = [&] {
        const QList<int> areas = regionsOf(QImage(screenshot(name)), Green, least);
        return areas.size() == 8 && *std::min_element(areas.cbegin(), areas.cend()) * 10
                                            >= *std::max_element(areas.cbegin(), areas.cend()) * 9;
    };
    QTRY_VERIFY_WITH_TIMEOUT(eightWhole(), StepTimeoutMs);
    const QImage shot(screenshot(name, QStringLiteral("station-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY2(widestRun(shot, RunningBanner) > width * 9 / 10, qPrintable(QString::number(widestRun(shot, RunningBanner))));
    QVERIFY2(regionsOf(shot, Green, least).size() == 8,
             qPrintable(QStringLiteral("%1 whole tiles").arg(regionsOf(shot, Green, least).size())));
}

void tst_StationWindow::journalSearch_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// A modem found by its serial number among a few hundred entries of the journal in use; its entry opened,
// and what is shown exported.
void tst_StationWindow::journalSearch()
{
    QFETCH(bool, postgres);
    PostgresServer server;
    QString address;
    if (postgres) {
        QString why;
        if (PostgresServer::binDir(&why).isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY2(server.start(&why), qPrintable(why));
        address = server.journalAddress();
    }
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    {
        QSettings settings(bench->filePath(QStringLiteral("config/setupdevice.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("main/journal"), address);
    }
    // 300 entries over the last ten days, the newest first in time order; the one sought among them.
    const int count = 300;
    const int sought = 137;
    {
        Journal journal(address.isEmpty() ? bench->filePath(QStringLiteral("journal.sqlite")) : address);
        QString error;
        QVERIFY2(journal.open(&error), qPrintable(error));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 1; i <= count; ++i) {
            JournalEntry entry;
            entry.time = now.addSecs(-qint64(count - i) * 2880);
            entry.host = i % 2 ? QStringLiteral("line-1") : QStringLiteral("line-2");
            entry.source = QString::fromUtf8(JournalSource::Station);
            entry.place = QStringLiteral("usb:001:%1").arg(i % 200 + 2, 3, 10, QLatin1Char('0'));
            entry.model = QStringLiteral("KVG100");
            entry.modem = QStringLiteral("Серийный номер=SN-%1; IMEI=35000000000%1").arg(i, 4, 10, QLatin1Char('0'));
            entry.changes = QStringLiteral("Точка доступа (APN): m2m.old → m2m.%1\nПароль: *** → ***").arg(i);
            entry.result = QString::fromUtf8(i == sought ? JournalResult::Failed : JournalResult::Written);
            entry.error = i == sought ? QStringLiteral("не записан: модем отключён во время записи") : QString();
            QVERIFY2(journal.add(entry, &error) > 0, qPrintable(error));
        }
    }
    // The virtual modem runs the program beside at least one modem.
    bench->addModem(QStringLiteral("KVG100"), modem(QStringLiteral("100000000001")));
    startStation({});
    if (QTest::currentTestFailed())
        return;

    press(QStringLiteral("ctrl+f"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("Журнал: найдено")).size() >= 1, StepTimeoutMs);
    QVERIFY2(logged(QStringLiteral("Журнал: найдено")).first().startsWith(QStringLiteral("%1 ").arg(count)),
             qPrintable(logged(QStringLiteral("Журнал: найдено")).first()));
    xdotool({"type", "--delay", "5", "SN-0137"});
    QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("Журнал: найдено")).last().endsWith(QStringLiteral("«SN-0137»")),
                              qPrintable(programLog().right(1000)), StepTimeoutMs);
    QVERIFY2(logged(QStringLiteral("Журнал: найдено")).last().startsWith(QStringLiteral("1 за ")),
             qPrintable(logged(QStringLiteral("Журнал: найдено")).last()));
    // How long the search took, as the window logged it, for whoever reads the test's output.
    qInfo().noquote() << "search:" << logged(QStringLiteral("Журнал: найдено")).last();
    screenshot(QStringLiteral("found"), postgres ? QString() : QStringLiteral("station-journal"));

    // Enter opens the entry found: its changes, its error (the log is CP1251, without the arrow).
    xdotool({"key", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(!logged(QStringLiteral("Запись журнала:")).isEmpty(), StepTimeoutMs);
    const QString details = logged(QStringLiteral("Запись журнала:")).first();
    for (const QString &part : {QStringLiteral("SN-0137"), QStringLiteral("m2m.137"),
                                QStringLiteral("модем отключён во время записи"), QStringLiteral("line-1")})
        QVERIFY2(details.contains(part), qPrintable(details));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(QStringLiteral("Запись журнала")).isEmpty(), StepTimeoutMs);
    screenshot(QStringLiteral("entry"), postgres ? QString() : QStringLiteral("station-journal-entry"));
    clickAt(windowOrigin(shownWindow(QStringLiteral("Запись журнала"))) + QPoint(4, 4));
    xdotool({"key", "Escape"});
    QTRY_VERIFY_WITH_TIMEOUT(shownWindow(QStringLiteral("Запись журнала")).isEmpty(), StepTimeoutMs);

    // What is shown, exported: one row, with the values written and the secrets masked.
    QList<QStringList> records;
    exportShown(QStringLiteral("Экспорт журнала"), QStringLiteral("found.csv"), &records);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(records.size(), 2);
    const QStringList header = records.at(0);
    const QStringList row = records.at(1);
    QCOMPARE(row.size(), header.size());
    QCOMPARE(row.at(header.indexOf(QStringLiteral("Итог"))), QStringLiteral("ошибка"));
    QVERIFY(row.at(header.indexOf(QStringLiteral("Модем"))).contains(QStringLiteral("SN-0137")));
    QCOMPARE(row.at(header.indexOf(QStringLiteral("Записанные значения"))),
             QStringLiteral("Точка доступа (APN): m2m.old → m2m.137\nПароль: *** → ***"));
    QVERIFY(LocalTime.match(row.at(header.indexOf(QStringLiteral("Время")))).hasMatch());
}

// The files of the last start are offered at the next, rows in order and all.
void tst_StationWindow::remembersFiles()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    const QString file = parametrFile(QStringLiteral("station.sdp"), {{Apn, QStringLiteral("remembered.apn")}});
    const QString table = bench->filePath(QStringLiteral("rows.csv"));
    QVERIFY(ModemBench::writeBytes(table, QStringLiteral("%1\nm2m.one\nm2m.two\n").arg(Apn).toUtf8()));
    bench->addModem(QStringLiteral("KVG100"), modem(QStringLiteral("100000000001")));
    startStation({file, QStringLiteral("--values"), table, QStringLiteral("--next")});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 1, StepTimeoutMs);
    press(QStringLiteral("ctrl+q"));
    QVERIFY(program->waitForFinished(StepTimeoutMs));

    startStation({});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Станция готова:")).size(), 2, StepTimeoutMs);
    QCOMPARE(logged(QStringLiteral("Станция готова:")).at(1), logged(QStringLiteral("Станция готова:")).at(0));
    QVERIFY2(logged(QStringLiteral("Станция готова:")).at(1).contains(file)
                     && logged(QStringLiteral("Станция готова:")).at(1).contains(QStringLiteral("строк в таблице: 2")),
             qPrintable(logged(QStringLiteral("Станция готова:")).at(1)));
    QVERIFY(logged(QStringLiteral("Строка состояния:")).last().startsWith(QStringLiteral("Предложены файлы")));
    QSettings settings(bench->filePath(QStringLiteral("config/setupdevice.ini")), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("station/next")).toBool(), true);
}

// An entry a killed station left started on this host: the next start closes it and tells the operator which
// modem, in which socket, may be half written.
void tst_StationWindow::deadStationNamed()
{
    prepareBench();
    if (QTest::currentTestFailed())
        return;
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 gonePid = gone.processId();
    QVERIFY(gone.waitForFinished());
    {
        Journal journal(bench->filePath(QStringLiteral("journal.sqlite")));
        JournalEntry entry;
        entry.source = QString::fromUtf8(JournalSource::Station);
        entry.host = Journal::hostName();
        entry.result = QString::fromUtf8(JournalResult::Started);
        entry.place = QStringLiteral("usb:001:007");
        entry.port = QStringLiteral("1-3");
        entry.portName = QStringLiteral("Гнездо 3");
        entry.model = QStringLiteral("KVG100");
        entry.modem = QStringLiteral("%1=100000000009").arg(Serial);
        entry.pid = gonePid;
        QString error;
        QVERIFY2(journal.add(entry, &error) > 0, qPrintable(error));
    }
    const QString file = parametrFile(QStringLiteral("station.sdp"), {{Apn, QStringLiteral("m2m.after")}});
    bench->addModem(QStringLiteral("KVG100"), modem(QStringLiteral("100000000001")));
    startStation({file});
    if (QTest::currentTestFailed())
        return;

    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(WarningTitle).isEmpty(), StepTimeoutMs);
    const QString warning = logged(QStringLiteral("Предупреждение:")).value(0);
    for (const QString &part : {QStringLiteral("Станция сообщает"), QStringLiteral("usb:001:007 (гнездо 1-3 «Гнездо 3»)"),
                                QStringLiteral("100000000009"), QString::fromUtf8(JournalResult::Interrupted),
                                QStringLiteral("pid %1").arg(gonePid)})
        QVERIFY2(warning.contains(part), qPrintable(warning + QLatin1Char(' ') + part));
    QVERIFY(answerBox(WarningTitle));
    QTRY_VERIFY_WITH_TIMEOUT(shownWindow(WarningTitle).isEmpty(), StepTimeoutMs);
    QCOMPARE(logged(QStringLiteral("Станция готова:")).size(), 1);
}

QTEST_MAIN(tst_StationWindow)
#include "tst_stationwindow.moc"
