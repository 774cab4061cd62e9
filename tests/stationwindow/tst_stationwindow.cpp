// The station window as the operator sees it: the built program under Xvfb beside several virtual modems,
// driven through the window system with xdotool; what it showed is read from its log and its export.
#include <QtTest>

#include <QImage>
#include <QProcess>
#include <QTextCodec>

#include <memory>

#include "files/csvtable.h"
#include "files/modelcatalog.h"
#include "files/parametrfile.h"
#include "model/device.h"
#include "model/parametr.h"
#include "tests/support/eepromimage.h"
#include "tests/support/modembench.h"
#include "tests/support/testmodel.h"

namespace {

const int StepTimeoutMs = 30000;
const QString Serial = QStringLiteral("Серийный номер");
const QString Apn = QStringLiteral("Точка доступа (APN)");
const QString Port = QStringLiteral("Порт");
const QString WarningTitle = QStringLiteral("Ошибочная ситуация");

// Places in the window from its top-left corner, for its default size and fonts-dejavu-core.
const QPoint FileButton(654, 17);
const QPoint StartButton(1139, 25);
const QPoint ExportButton(1154, 551);
const QPoint StatusLine(600, 749);

// The tile colours of written, failed and refused modems, and how many of their pixels a tile shows at least.
const QRgb Green = qRgb(0xC8, 0xE6, 0xC9);
const QRgb Red = qRgb(0xFF, 0xCD, 0xD2);
const QRgb Grey = qRgb(0xE0, 0xE0, 0xE0);
const int TilePixels = 15000;

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    // With standard input open, xdotool waits to read further commands from it.
    process.setStandardInputFile(QProcess::nullDevice());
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
    xdotool({"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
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
    // The log lines that start with what, text after it.
    QStringList logged(const QString &what) const;
    // The result line of the tile that showed this serial number; empty when none.
    QString tileOf(const QString &serial) const;
    void click(const QPoint &place);
    // Answers an open file dialog whose title contains title with path, typed as a user would.
    bool answerFileDialog(const QString &title, const QString &path);
    bool answerBox(const QString &title);
    QString screenshot(const QString &name);

    std::unique_ptr<ModemBench> bench;
    std::unique_ptr<ModelCatalog> catalog;
    Device *model = nullptr;
    std::unique_ptr<QProcess> program;
    QString window;
    QPoint origin;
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

QString tst_StationWindow::screenshot(const QString &name)
{
    const QString folder = QStringLiteral(WORKDIR "/") + QString::fromLatin1(QTest::currentTestFunction());
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    QProcess::execute(QStringLiteral("import"), {"-window", "root", path});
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
    click(StartButton);

    QTRY_VERIFY2_WITH_TIMEOUT(logged(QStringLiteral("Итог модема:")).size() == 4, qPrintable(programLog().right(3000)),
                              60000);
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
    QCOMPARE(logged(QStringLiteral("Счётчики:")).last(), QStringLiteral("записано 2, ошибок 1, отказов 1"));

    // The colours are on the screen, once the last result is painted: two green tiles, one red, one grey.
    const auto tilesShown = [](const QString &shot) {
        const QImage image(shot);
        return pixelsOf(image, Green) > 2 * TilePixels && pixelsOf(image, Red) > TilePixels
                && pixelsOf(image, Grey) > TilePixels;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tilesShown(screenshot(QStringLiteral("four-modems"))), StepTimeoutMs);

    // The written modems hold the file's values byte for byte, the other model is untouched.
    QCOMPARE(ModemBench::readBytes(firstFile).toHex(), withValues(first, values).toHex());
    QCOMPARE(ModemBench::readBytes(secondFile).toHex(), withValues(second, values).toHex());
    QCOMPARE(ModemBench::readBytes(otherFile).toHex(), other.toHex());

    // The session's rows, exported: a header and one row per modem with its result and reason.
    const QString exported = bench->filePath(QStringLiteral("session.csv"));
    click(ExportButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shownWindow(QStringLiteral("Экспорт записей смены")).isEmpty(), StepTimeoutMs);
    QVERIFY(answerFileDialog(QStringLiteral("Экспорт записей смены"), exported));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(exported), StepTimeoutMs);
    QByteArray bytes = ModemBench::readBytes(exported);
    QVERIFY(bytes.startsWith(CsvTable::Bom));
    const QString text = QString::fromUtf8(bytes.mid(CsvTable::Bom.size()));
    QList<QStringList> records;
    int pos = 0;
    int line = 1;
    while (pos < text.size()) {
        QStringList cells;
        QString error;
        QVERIFY2(CsvTable::readRecord(text, &pos, &line, CsvTable::Comma, &cells, &error), qPrintable(error));
        records << cells;
    }
    QCOMPARE(records.size(), 5);
    const QStringList header = records.takeFirst();
    const int key = header.indexOf(QStringLiteral("Значение ключа"));
    const int result = header.indexOf(QStringLiteral("Итог"));
    const int reason = header.indexOf(QStringLiteral("Причина"));
    const int backup = header.indexOf(QStringLiteral("Резервная копия"));
    QVERIFY(key >= 0 && result >= 0 && reason >= 0 && backup >= 0);
    QMap<QString, QStringList> byKey;
    for (const QStringList &cells : qAsConst(records))
        byKey.insert(cells.value(key), cells);
    QCOMPARE(byKey.value(QStringLiteral("100000000001")).value(result), QStringLiteral("записан"));
    QCOMPARE(byKey.value(QStringLiteral("100000000002")).value(result), QStringLiteral("записан"));
    QCOMPARE(byKey.value(QStringLiteral("100000000004")).value(result), QStringLiteral("ошибка"));
    QCOMPARE(byKey.value(QStringLiteral("100000000004")).value(reason),
             QStringLiteral("не записан: модем отключён во время записи"));
    QCOMPARE(byKey.value(QStringLiteral("000000000000")).value(result), QStringLiteral("отказ"));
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

    click(FileButton);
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
    click(StartButton);
    click(FileButton);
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
    click(StartButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(bench->filePath(QStringLiteral("writing"))), StepTimeoutMs);

    click(StatusLine);
    xdotool({"key", "ctrl+q"});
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

QTEST_MAIN(tst_StationWindow)
#include "tst_stationwindow.moc"
