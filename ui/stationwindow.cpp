#include "stationwindow.h"
#include "ui_stationwindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>

#include "files/appbasename.h"
#include "files/settingsstore.h"
#include "files/csvtable.h"
#include "files/journal.h"
#include "ui/messagebox.h"
#include "ui/stationtile.h"

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString NoRate = QStringLiteral("—");
const int ClockMs = 1000;
const QString OpenFileText = QStringLiteral("Открыть файл параметров");

// The journal's word for an outcome.
QString outcomeText(StationResult::Outcome outcome)
{
    return QString::fromUtf8(outcome == StationResult::Written ? JournalResult::Written
                             : outcome == StationResult::Failed ? JournalResult::Failed : JournalResult::Refused);
}

// A button's tool tip names its shortcut, so the two never disagree.
void giveShortcut(QAbstractButton *button, const QKeySequence &keys, const QString &text)
{
    button->setShortcut(keys);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText)));
}

} // namespace

StationWindow::StationWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::StationWindow)
{
    ui->setupUi(this);
    // Four tiles abreast where the screen has room; never larger than the screen.
    if (const QScreen *shown = screen())
        resize(size().boundedTo(shown->availableSize()));
    setWindowIcon(QIcon(QStringLiteral(":/images/setup-icon.png")));
    station = new Station(this);
    clock = new QTimer(this);
    clock->setInterval(ClockMs);

    ui->tilesWidget->setStyleSheet(StationTile::styleSheet());
    ui->tilesArea->viewport()->installEventFilter(this);
    ui->journalView->setColumnCount(journalColumns().size());
    ui->journalView->setHeaderLabels(journalColumns());
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 2);
    ui->splitter->setSizes({3 * height(), 2 * height()});

    giveShortcut(ui->fileButton, QKeySequence::Open, OpenFileText);
    giveShortcut(ui->startButton, QKeySequence(Qt::Key_F5), tr("Записывать каждый подключённый модем"));
    giveShortcut(ui->stopButton, QKeySequence(Qt::Key_F6), tr("Новые модемы не записывать, начатые закончить"));
    auto *quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    connect(ui->fileButton, &QPushButton::clicked, this, &StationWindow::chooseFile);
    connect(ui->tableButton, &QPushButton::clicked, this, &StationWindow::chooseTable);
    connect(ui->clearTableButton, &QPushButton::clicked, this, &StationWindow::clearTable);
    connect(ui->nextBox, &QCheckBox::toggled, this, [this] {
        if (!tablePath.isEmpty())
            prepare();
    });
    connect(ui->startButton, &QPushButton::clicked, this, &StationWindow::start);
    connect(ui->stopButton, &QPushButton::clicked, this, &StationWindow::stop);
    connect(ui->exportButton, &QPushButton::clicked, this, &StationWindow::exportRows);
    connect(clock, &QTimer::timeout, this, &StationWindow::updateCounters);

    connect(station, &Station::modemArrived, this, &StationWindow::onArrived);
    connect(station, &Station::stageChanged, this, &StationWindow::onStage);
    connect(station, &Station::modemIdentified, this, &StationWindow::onIdentified);
    connect(station, &Station::modemFinished, this, &StationWindow::onFinished);
    connect(station, &Station::modemLeft, this, &StationWindow::onLeft);
    connect(station, &Station::stopped, this, &StationWindow::onStopped);

    const QString journal = SettingsStore::instance()->journal();
    ui->journalLabel->setText(journal.isEmpty() ? tr("journal.sqlite в рабочей папке") : journal);
    updateCounters();
    updateControls();
}

StationWindow::~StationWindow() = default;

QStringList StationWindow::journalColumns()
{
    return {tr("Время"), tr("Место"), tr("Модель"), tr("Ключ"), tr("Значение ключа"), tr("Строка таблицы"),
            tr("Итог"), tr("Причина"), tr("Резервная копия")};
}

void StationWindow::useFiles(const QString &file, const QString &table, bool nextRows)
{
    filePath = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    tablePath = table.isEmpty() ? QString() : QFileInfo(table).absoluteFilePath();
    ui->fileEdit->setText(filePath);
    ui->tableEdit->setText(tablePath);
    {
        const QSignalBlocker blocker(ui->nextBox);
        ui->nextBox->setChecked(nextRows);
    }
    prepare();
}

void StationWindow::chooseFile()
{
    const QString chosen = QFileDialog::getOpenFileName(this, OpenFileText, lastFolder(),
                                                        tr("Файлы параметров (*.sdp);;Все файлы (*)"));
    if (chosen.isEmpty())
        return;
    rememberFolder(chosen);
    useFiles(chosen, tablePath, ui->nextBox->isChecked());
}

void StationWindow::chooseTable()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Открыть таблицу значений"), lastFolder(),
                                                        tr("Таблицы CSV (*.csv);;Все файлы (*)"));
    if (chosen.isEmpty())
        return;
    rememberFolder(chosen);
    useFiles(filePath, chosen, ui->nextBox->isChecked());
}

void StationWindow::clearTable()
{
    useFiles(filePath, QString(), false);
}

bool StationWindow::prepare()
{
    prepared = false;
    ui->valuesView->clear();
    if (filePath.isEmpty()) {
        ui->summaryLabel->setText(tr("Выберите файл параметров."));
        updateControls();
        return false;
    }
    StationSetup setup;
    setup.descriptionPath = QStringLiteral("./config/") + appBaseName + QStringLiteral(".xml");
    setup.filePath = filePath;
    setup.tablePath = tablePath;
    setup.next = ui->nextBox->isChecked();
    setup.journalAddress = SettingsStore::instance()->journal();
    setup.source = JournalSource::Station;
    QStringList problems;
    prepared = station->prepare(setup, &problems);
    if (!prepared) {
        ui->summaryLabel->setText(tr("Ничего: файл не годится для записи."));
        updateControls();
        warn(tr("Запись невозможна:\n\n%1\n\nСтанция не запущена.").arg(problems.join(QLatin1Char('\n'))));
        return false;
    }
    QString summary = tr("Модель %1; ").arg(station->modelId());
    summary += station->tableRows() < 0 ? tr("без таблицы: все модемы получают одни значения")
                                        : tr("строк в таблице: %1; столбцы таблицы заменяют значения файла")
                                                  .arg(station->tableRows());
    ui->summaryLabel->setText(summary);
    ui->valuesView->setPlainText(station->fileValues().join(QLatin1Char('\n')));
    ui->journalLabel->setText(station->journalName());
    qInfo().noquote() << QStringLiteral("Станция готова:") << filePath << summary << QStringLiteral("журнал")
                      << station->journalName();
    updateControls();
    return true;
}

void StationWindow::start()
{
    if (station->isRunning() || stopping || closing)
        return;
    // The files are read again: they may have changed since they were chosen.
    if (!prepare())
        return;
    runningModel = station->modelId();
    station->start();
    runClock.start();
    clock->start();
    say(tr("Станция работает: модель %1, каждый подключённый модем записывается.").arg(runningModel));
    updateControls();
}

void StationWindow::stop()
{
    if (!station->isRunning())
        return;
    stopping = true;
    station->stop();
    if (stopping)
        say(waitText());
    updateControls();
}

void StationWindow::onArrived(const QString &place)
{
    // A modem left waiting by a stop is announced again on the next start.
    if (StationTile *old = tileAt(place))
        removeTile(old);
    addTile(place);
}

void StationWindow::onStage(const QString &place, Station::Stage stage)
{
    if (StationTile *tile = tileAt(place))
        tile->setStage(stage);
}

void StationWindow::onIdentified(const QString &place, const QString &model, const QString &keyName,
                                 const QString &key)
{
    if (StationTile *tile = tileAt(place))
        tile->setIdentity(model, keyName, key);
}

void StationWindow::onFinished(const StationResult &result)
{
    StationTile *tile = tileAt(result.place);
    if (!tile)
        tile = addTile(result.place);
    tile->setResult(result, runningModel);
    switch (result.outcome) {
    case StationResult::Written:
        ++written;
        break;
    case StationResult::Failed:
        ++failed;
        break;
    case StationResult::Refused:
        ++refused;
        break;
    }
    addJournalRow(result);
    updateCounters();
    qInfo().noquote() << QStringLiteral("Итог модема:") << tile->summary();
    qInfo().noquote() << QStringLiteral("Счётчики: записано %1, ошибок %2, отказов %3")
                                 .arg(ui->writtenCount->text(), ui->failedCount->text(), ui->refusedCount->text());
    if (stopping)
        say(waitText());
}

void StationWindow::onLeft(const QString &place)
{
    StationTile *tile = tileAt(place);
    if (!tile)
        return;
    // A failure stays in sight until the operator closes it, even when its modem fell off the bus.
    if (tile->hasResult() && tile->state() != StationTile::Failed)
        removeTile(tile);
    else
        tile->setLeft();
}

void StationWindow::onStopped()
{
    ranBefore += runClock.isValid() ? runClock.elapsed() : 0;
    runClock.invalidate();
    clock->stop();
    stopping = false;
    // Modems that were still waiting are forgotten by the station: it announces them again on a start.
    const QList<StationTile *> shown = tiles;
    for (StationTile *tile : shown) {
        if (!tile->hasResult())
            removeTile(tile);
    }
    updateCounters();
    say(tr("Станция остановлена."));
    updateControls();
    if (closing)
        close();
}

StationTile *StationWindow::tileAt(const QString &place) const
{
    for (StationTile *tile : tiles) {
        if (tile->place() == place)
            return tile;
    }
    return nullptr;
}

StationTile *StationWindow::addTile(const QString &place)
{
    auto *tile = new StationTile(place, ui->tilesWidget);
    connect(tile, &StationTile::dismissed, this, [this](const QString &at) {
        if (StationTile *gone = tileAt(at))
            removeTile(gone);
    });
    tiles.append(tile);
    tileColumns = 0;
    layoutTiles();
    return tile;
}

void StationWindow::removeTile(StationTile *tile)
{
    tiles.removeOne(tile);
    ui->tilesLayout->removeWidget(tile);
    tile->deleteLater();
    tileColumns = 0;
    layoutTiles();
}

void StationWindow::layoutTiles()
{
    ui->noModemsLabel->setVisible(tiles.isEmpty());
    const int spacing = qMax(0, ui->tilesLayout->horizontalSpacing());
    const int tileWidth = tiles.isEmpty() ? 1 : tiles.first()->width() + spacing;
    const QMargins margins = ui->tilesColumn->contentsMargins();
    const int room = ui->tilesArea->viewport()->width() - margins.left() - margins.right();
    const int columns = qMax(1, (room + spacing) / tileWidth);
    if (columns == tileColumns)
        return;
    for (int column = 0; column <= tileColumns; ++column)
        ui->tilesLayout->setColumnStretch(column, 0);
    tileColumns = columns;
    for (StationTile *tile : qAsConst(tiles))
        ui->tilesLayout->removeWidget(tile);
    for (int i = 0; i < tiles.size(); ++i)
        ui->tilesLayout->addWidget(tiles.at(i), i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
    // The room left over goes past the last column: the tiles keep together on the left.
    ui->tilesLayout->setColumnStretch(columns, 1);
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->tilesArea->viewport() && event->type() == QEvent::Resize)
        layoutTiles();
    return QMainWindow::eventFilter(watched, event);
}

void StationWindow::addJournalRow(const StationResult &result)
{
    const QStringList cells{QDateTime::currentDateTime().toString(TimeFormat), result.place, result.model,
                            result.keyName, result.key, result.row > 0 ? QString::number(result.row) : QString(),
                            outcomeText(result.outcome), result.reason, result.backup};
    rows.append(cells);
    // Newest first: the last result is where the eye starts.
    ui->journalView->insertTopLevelItem(0, new QTreeWidgetItem(cells));
    for (int column = 0; column < cells.size(); ++column)
        ui->journalView->resizeColumnToContents(column);
    updateControls();
}

void StationWindow::exportRows()
{
    const QString proposal = QDir(lastFolder()).filePath(
            tr("станция-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hhmm"))));
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Экспорт записей смены"), proposal,
                                                        tr("Таблицы CSV (*.csv)"));
    if (chosen.isEmpty())
        return;
    rememberFolder(chosen);
    // Oldest first, as a journal reads; the header names the columns as the list does.
    QString text = CsvTable::joinRow(journalColumns());
    for (const QStringList &cells : qAsConst(rows))
        text += CsvTable::joinRow(cells);
    QSaveFile file(chosen);
    const QByteArray bytes = CsvTable::Bom + text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        warn(tr("Не удалось сохранить %1: %2").arg(chosen, file.errorString()));
        return;
    }
    say(tr("Записи смены (%1) сохранены в %2").arg(rows.size()).arg(chosen));
}

qint64 StationWindow::runningMs() const
{
    return ranBefore + (runClock.isValid() ? runClock.elapsed() : 0);
}

void StationWindow::updateCounters()
{
    const qint64 ms = runningMs();
    const auto rate = [ms](int count) {
        return ms < ClockMs ? NoRate : QString::number(qRound64(count * 3600000.0 / ms));
    };
    const int undelivered = station->undelivered();
    ui->writtenCount->setText(undelivered > 0 ? tr("%1 (записан, журнал не обновлён: %2)").arg(written).arg(undelivered)
                                              : QString::number(written));
    ui->failedCount->setText(QString::number(failed));
    ui->refusedCount->setText(QString::number(refused));
    ui->writtenRate->setText(rate(written));
    ui->failedRate->setText(rate(failed));
    ui->refusedRate->setText(rate(refused));
    const qint64 seconds = ms / 1000;
    ui->runningTime->setText(tr("Время работы: %1:%2:%3")
                                     .arg(seconds / 3600)
                                     .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void StationWindow::updateControls()
{
    const bool running = station->isRunning();
    const bool idle = !running && !stopping && !closing;
    for (QWidget *widget : {static_cast<QWidget *>(ui->fileButton), static_cast<QWidget *>(ui->tableButton)})
        widget->setEnabled(idle);
    ui->clearTableButton->setEnabled(idle && !tablePath.isEmpty());
    ui->nextBox->setEnabled(idle && !tablePath.isEmpty());
    ui->startButton->setEnabled(idle && prepared);
    ui->stopButton->setEnabled(running && !closing);
    ui->exportButton->setEnabled(!rows.isEmpty());
}

QString StationWindow::waitText() const
{
    return tr("Дождитесь окончания записи: %1 модем(ов)…").arg(station->busy());
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (station->busy() == 0) {
        station->stop();
        event->accept();
        return;
    }
    // A modem cut off mid-write may be left unusable: the runs in progress end first.
    closing = true;
    stopping = true;
    station->stop();
    say(waitText());
    updateControls();
    event->ignore();
}

void StationWindow::say(const QString &text)
{
    statusBar()->showMessage(text);
    qInfo().noquote() << QStringLiteral("Строка состояния:") << text;
}

void StationWindow::warn(const QString &text)
{
    // The log keeps what the operator was told, for whoever looks into it later.
    qWarning().noquote() << QStringLiteral("Предупреждение:") << text.simplified();
    execMessageBox(windowTitle() + QStringLiteral(": Ошибочная ситуация"), text, QMessageBox::Warning);
}

QString StationWindow::lastFolder() const
{
    const QString folder = QSettings(SettingsStore::fileName(), QSettings::IniFormat).value(SettingsKey::StationLastFolder).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void StationWindow::rememberFolder(const QString &path)
{
    QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    settings.setValue(SettingsKey::StationLastFolder, QFileInfo(path).absolutePath());
}
