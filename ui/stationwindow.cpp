/*
 * Runs the operator's window that writes each plugged modem from a parameter file and an optional
 * table of values. Chosen files pass through useFiles to prepare, where Station checks them; start
 * prepares once more before it runs. Station's signals then drive the tiles, counters and result
 * rows, with the bus place tying a signal to its tile. Stopping takes time: stop only asks for it,
 * and onStopped adds up the running time, drops the tiles without a result and finishes a close
 * that was put off. The tiles list stays sorted by socket, and a change to it must lay the grid
 * out again.
 */
#include "stationwindow.h"
#include "ui_stationwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "files/appbasename.h"
#include "files/settingsstore.h"
#include "files/csvtable.h"
#include "files/journal.h"
#include "files/journalquery.h"
#include "files/valuestable.h"
#include "link/batchcheck.h"
#include "ui/journalview.h"
#include "ui/messagebox.h"
#include "ui/stationfolder.h"
#include "ui/stationtile.h"
#include "ui/tableexport.h"

namespace {

const QString NoRate = QStringLiteral("—");
const int ClockMs = 1000;
// A rate per hour means something only after this long of running.
const qint64 RateAfterMs = 10 * 60 * 1000;
// Tiles share a row's width down to this, then take another row.
const int TileMinWidth = 230;
const int MostTileColumns = 4;
const QString Running = QStringLiteral("РАБОТАЕТ");
const QString Stopped = QStringLiteral("ОСТАНОВЛЕНА");
const QString OpenFileText = QStringLiteral("Открыть файл параметров");

// The journal's word for an outcome.
QString outcomeText(StationResult::Outcome outcome)
{
    // An outcome other than Written or Failed is filed as Refused. A conflict is not an outcome of
    // its own: addJournalRow puts that word in instead.
    return QString::fromUtf8(outcome == StationResult::Written ? JournalResult::Written
                             : outcome == StationResult::Failed ? JournalResult::Failed : JournalResult::Refused);
}

// A button's tool tip names its shortcut, so the two never disagree.
void giveShortcut(QAbstractButton *button, const QKeySequence &keys, const QString &text)
{
    button->setShortcut(keys);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText)));
}

// Port paths in the order of their numbers: 1-2 before 1-10, 1-2 before 1-2.1.
bool socketBefore(const QString &left, const QString &right)
{
    const auto numbers = [](const QString &socket) {
        QList<int> list;
        // Compared as numbers because text order would put "1-2.10" before "1-2.9"; here they
        // become {1, 2, 10} and {1, 2, 9}. A part that is not a number counts as 0.
        for (const QString &part : socket.split(QRegularExpression(QStringLiteral("[-.:]"))))
            list << part.toInt();
        return list;
    };
    const QList<int> a = numbers(left);
    const QList<int> b = numbers(right);
    return std::lexicographical_compare(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

// What the journal knows the table at path by; empty when it does not read.
QString batchOf(const QString &path)
{
    // The table is read afresh at each call, so two calls differ when the file was edited in
    // between; prepare relies on that.
    ValuesTable table;
    QString error;
    return !path.isEmpty() && table.read(path, &error) ? table.batchId() : QString();
}

} // namespace

StationWindow::StationWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::StationWindow)
{
    ui->setupUi(this);
    // The banner stays above the tabs, whatever the window's size; the station's page and the journal below.
    QWidget *page = takeCentralWidget();
    // takeCentralWidget hands ownership of the page to the caller; adding it to the tabs below
    // gives it a parent again.
    auto *root = new QWidget(this);
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    banner = new QLabel(root);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setAlignment(Qt::AlignCenter);
    banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont large = banner->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    large.setBold(true);
    banner->setFont(large);
    tabs = new QTabWidget(root);
    tabs->setDocumentMode(true);
    tabs->addTab(page, tr("Станция"));
    journalTab = new JournalView(tabs);
    tabs->addTab(journalTab, tr("Журнал"));
    rootLayout->addWidget(banner);
    rootLayout->addWidget(tabs, 1);
    setCentralWidget(root);
    // The journal is refreshed when its tab is opened, not at each result.
    connect(tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (tabs->widget(index) == journalTab)
            journalTab->refresh();
    });
    // Four tiles abreast where the screen has room; never larger than the screen.
    if (const QScreen *shown = screen())
        resize(size().boundedTo(shown->availableSize()));
    setWindowIcon(QIcon(QStringLiteral(":/images/setup-icon.png")));
    station = new Station(this);
    clock = new QTimer(this);
    clock->setInterval(ClockMs);

    // Set on the container, so the rules reach tiles added later without any work in addTile.
    ui->tilesWidget->setStyleSheet(StationTile::styleSheet());
    // The viewport is watched rather than the window: a scroll bar that appears narrows the grid
    // while the window keeps its size.
    ui->tilesArea->viewport()->installEventFilter(this);
    ui->journalView->setColumnCount(journalColumns().size());
    ui->journalView->setHeaderLabels(journalColumns());
    // The stretch factors share out later resizing; the sizes set below give the starting 3:2
    // split, which the splitter scales to the room it has.
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 2);
    ui->splitter->setSizes({3 * height(), 2 * height()});

    giveShortcut(ui->fileButton, QKeySequence::Open, OpenFileText);
    giveShortcut(ui->startButton, QKeySequence(Qt::Key_F5), tr("Записывать каждый подключённый модем"));
    giveShortcut(ui->stopButton, QKeySequence(Qt::Key_F6), tr("Новые модемы не записывать, начатые закончить"));
    auto *quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Ctrl+S saves what the tab shows (Ctrl+E would end the search field's line); Ctrl+F looks in the journal.
    auto *exportKeys = new QShortcut(QKeySequence::Save, this);
    connect(exportKeys, &QShortcut::activated, this, [this] {
        if (tabs->currentWidget() == journalTab)
            journalTab->exportShown();
        else if (!rows.isEmpty())
            exportRows();
    });
    ui->exportButton->setToolTip(tr("%1 (%2)").arg(ui->exportButton->toolTip(),
                                                   QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        tabs->setCurrentWidget(journalTab);
        journalTab->focusSearch();
    });

    connect(ui->fileButton, &QPushButton::clicked, this, &StationWindow::chooseFile);
    connect(ui->tableButton, &QPushButton::clicked, this, &StationWindow::chooseTable);
    connect(ui->clearTableButton, &QPushButton::clicked, this, &StationWindow::clearTable);
    // Row order means something only with a table. useFiles blocks this signal while it sets the
    // box itself.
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
    connect(station, &Station::conflictFound, this, &StationWindow::onConflict);

    const QString journal = SettingsStore::instance()->journal();
    ui->journalLabel->setText(journal.isEmpty() ? tr("journal.sqlite в рабочей папке") : journal);
    journalTab->setAddress(journal);
    updateCounters();
    updateControls();
}

StationWindow::~StationWindow() = default;

QStringList StationWindow::journalColumns()
{
    // The order must match the cells built in addJournalRow, and exportRows finds the key column
    // by its heading here.
    return {tr("Время"), tr("Гнездо"), tr("Модель"), tr("Ключ"), tr("Значение ключа"), tr("Строка таблицы"),
            tr("Итог"), tr("Причина"), tr("Резервная копия")};
}

void StationWindow::offerLast()
{
    const QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
    const QString file = settings.value(SettingsKey::StationFile).toString();
    // A remembered parameter file that is gone ends the offer, while a missing table only drops
    // the table and, with it, the row order.
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return;
    const QString table = settings.value(SettingsKey::StationTable).toString();
    const bool tableThere = !table.isEmpty() && QFileInfo(table).isFile();
    say(tr("Предложены файлы прошлого запуска; «Старт» начинает запись."));
    useFiles(file, tableThere ? table : QString(), tableThere && settings.value(SettingsKey::StationNext).toBool());
}

void StationWindow::useFiles(const QString &file, const QString &table, bool nextRows, bool newBatch)
{
    // An empty path stays empty, as that is how prepare and updateControls know that nothing was
    // chosen.
    filePath = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
    tablePath = table.isEmpty() ? QString() : QFileInfo(table).absoluteFilePath();
    // Consent to a new batch is tied to the table's batch id, not its path, so it lapses once the
    // table reads differently.
    if (newBatch)
        newBatchOf = batchOf(tablePath);
    ui->fileEdit->setText(filePath);
    ui->tableEdit->setText(tablePath);
    {
        // Without the blocker a changed box would run prepare from its toggled handler, and the
        // call below would run it again.
        const QSignalBlocker blocker(ui->nextBox);
        ui->nextBox->setChecked(nextRows);
    }
    prepare();
}

void StationWindow::chooseFile()
{
    const QString chosen = QFileDialog::getOpenFileName(this, OpenFileText, StationFolder::last(),
                                                        tr("Файлы параметров (*.sdp);;Все файлы (*)"));
    if (chosen.isEmpty())
        return;
    StationFolder::remember(chosen);
    useFiles(chosen, tablePath, ui->nextBox->isChecked());
}

void StationWindow::chooseTable()
{
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Открыть таблицу значений"), StationFolder::last(),
                                                        tr("Таблицы CSV (*.csv);;Все файлы (*)"));
    if (chosen.isEmpty())
        return;
    StationFolder::remember(chosen);
    useFiles(filePath, chosen, ui->nextBox->isChecked());
}

void StationWindow::clearTable()
{
    useFiles(filePath, QString(), false);
}

// Lets Station check the chosen files and shows what would be written; returns whether the station
// may start. prepared is cleared first, so each early return leaves the start button disabled. A
// changed table may lead to a question and, on consent, to a second pass through this method.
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
    // The path is relative, so the program has to run with the folder that holds config as its
    // working directory.
    setup.descriptionPath = QStringLiteral("./config/") + appBaseName + QStringLiteral(".xml");
    setup.filePath = filePath;
    setup.tablePath = tablePath;
    setup.next = ui->nextBox->isChecked();
    setup.journalAddress = SettingsStore::instance()->journal();
    setup.source = JournalSource::Station;
    // True only while the table still has the id the operator agreed to. The test for empty
    // matters: batchOf gives an empty string for an unreadable table, and two empty ids would
    // compare equal.
    setup.newBatch = !newBatchOf.isEmpty() && batchOf(tablePath) == newBatchOf;
    QStringList problems;
    prepared = station->prepare(setup, &problems);
    if (!prepared) {
        // The controls are updated before any box opens, so the start button is already off while
        // the operator reads it.
        ui->summaryLabel->setText(tr("Ничего: файл не годится для записи."));
        updateControls();
        // A changed table alone: the operator may start it as a new batch, its rows handed out again.
        if (!setup.newBatch && problems.size() == 1 && BatchCheck::isRefusal(problems.first())) {
            // Read before the question: a table edited while it is open is asked about again.
            const QString shown = batchOf(tablePath);
            qWarning().noquote() << QStringLiteral("Вопрос:") << problems.first();
            if (!askMessageBox(this, windowTitle() + tr(": Таблица изменилась"),
                               tr("Запись невозможна:\n\n%1\n\nНачать новую партию?").arg(problems.first()))) {
                qInfo().noquote() << QStringLiteral("Ответ: нет; станция не запущена.");
                return false;
            }
            qInfo().noquote() << QStringLiteral("Ответ: да, новая партия.");
            // The id read before the question is stored, so an edit made meanwhile makes the next
            // pass see a different id and ask again. An empty id could not pass the newBatch test,
            // so no second pass is made with one.
            newBatchOf = shown;
            return !newBatchOf.isEmpty() && prepare();
        }
        warn(tr("Запись невозможна:\n\n%1\n\nСтанция не запущена.").arg(problems.join(QLatin1Char('\n'))));
        return false;
    }
    QString summary = tr("Модель %1; ").arg(station->modelId());
    // A negative row count stands for no table at all; zero is a table without rows.
    summary += station->tableRows() < 0 ? tr("без таблицы: все модемы получают одни значения")
                                        : tr("строк в таблице: %1; столбцы таблицы заменяют значения файла")
                                                  .arg(station->tableRows());
    if (setup.next)
        summary += tr("; строки по порядку");
    ui->summaryLabel->setText(summary);
    ui->valuesView->setPlainText(station->fileValues().join(QLatin1Char('\n')));
    ui->journalLabel->setText(station->journalName());
    {
        // Offered at the next start.
        QSettings settings(SettingsStore::fileName(), QSettings::IniFormat);
        // Stored only after a successful check, so offerLast does not bring back files that were
        // refused.
        settings.setValue(SettingsKey::StationFile, filePath);
        settings.setValue(SettingsKey::StationTable, tablePath);
        settings.setValue(SettingsKey::StationNext, setup.next);
    }
    qInfo().noquote() << QStringLiteral("Станция готова:") << filePath << summary << QStringLiteral("журнал")
                      << station->journalName();
    updateControls();
    showNotices();
    return true;
}

void StationWindow::showNotices()
{
    // Results left waiting for another journal are told at every prepare; once a session is enough.
    QStringList fresh;
    // Notices are compared by their whole text: one that returns with another number or wording is
    // shown again.
    for (const QString &notice : station->notices()) {
        if (!noticesShown.contains(notice))
            fresh << notice;
    }
    if (fresh.isEmpty())
        return;
    noticesShown += fresh;
    warn(tr("Станция сообщает:\n\n%1").arg(fresh.join(QLatin1Char('\n'))));
}

void StationWindow::start()
{
    // stopping stays set from stop until onStopped, so a new run cannot begin while the last
    // modems are still being written.
    if (station->isRunning() || stopping || closing)
        return;
    // The files are read again: they may have changed since they were chosen.
    if (!prepare())
        return;
    // Held for the whole run: onFinished passes it to each tile, which tells a modem of another
    // model by it.
    runningModel = station->modelId();
    // Set at the first start and kept over later ones, because rows gathers the results of all
    // runs and exportRows needs their journal entries from the first on.
    if (!sessionStart.isValid())
        sessionStart = QDateTime::currentDateTime();
    station->start();
    // Times this run alone; onStopped adds it to ranBefore and invalidates it.
    runClock.start();
    clock->start();
    say(tr("Станция работает: модель %1, каждый подключённый модем записывается.").arg(runningModel));
    updateControls();
}

void StationWindow::stop()
{
    if (!station->isRunning())
        return;
    // Set before the call because Station may report stopped from inside it. onStopped then clears
    // the flag, and the wait message below is rightly left out.
    stopping = true;
    station->stop();
    if (stopping)
        say(waitText());
    updateControls();
}

void StationWindow::onArrived(const QString &place)
{
    // A modem left waiting by a stop is announced again on the next start; a new modem in a socket takes its
    // tile's place in the grid.
    const QString socket = socketOf(place);
    // A copy is walked because removeTile takes entries out of tiles.
    const QList<StationTile *> shown = tiles;
    for (StationTile *old : shown) {
        // Both tests are needed: the place changes at every plug while the socket stays, and the
        // same place may have been shown when its port was not known.
        if (old->place() == place || old->socket() == socket)
            removeTile(old);
    }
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
    // A result whose tile is gone gets a new one, so the outcome is still shown and the row below
    // can take its socket name from the tile.
    StationTile *tile = tileAt(result.place);
    if (!tile)
        tile = addTile(result.place);
    tile->setResult(result, runningModel);
    switch (result.outcome) {
    case StationResult::Written:
        ++written;
        if (!result.conflict.isEmpty())
            ++conflicts;
        // A written modem settles the earlier failures of its key. Its own tile is passed in to be
        // spared, as its summary is logged below.
        clearFailures(result.key, tile);
        break;
    case StationResult::Failed:
        ++failed;
        // Counted by key so that a later write of the same modem can settle them; a failure
        // without a key cannot be matched and stays open.
        if (!result.key.isEmpty())
            ++openFailures[result.key];
        break;
    case StationResult::Refused:
        ++refused;
        break;
    }
    addJournalRow(result);
    // The result's words may wrap and make the tile taller while the columns stay the same, a case
    // in which layoutTiles returns before it reaches fitTiles.
    fitTiles();
    updateCounters();
    qInfo().noquote() << QStringLiteral("Итог модема:") << tile->summary();
    qInfo().noquote() << QStringLiteral("Счётчики: записано %1, ошибок %2, отказов %3")
                                 .arg(ui->writtenCount->text(), ui->failedCount->text(), ui->refusedCount->text());
    if (stopping)
        say(waitText());
}

// A tile without a result is kept too and marked as left. It goes when the operator closes it, the
// station stops or another modem takes the socket.
void StationWindow::onLeft(const QString &place)
{
    StationTile *tile = tileAt(place);
    if (!tile)
        return;
    // A failure or a conflict stays in sight until the operator closes it, even when its modem fell off the bus.
    if (tile->hasResult() && tile->state() != StationTile::Failed && tile->state() != StationTile::Conflict)
        removeTile(tile);
    else
        tile->setLeft();
}

void StationWindow::onConflict(const QString &note)
{
    // Reported by note alone, without a place, so no tile changes; it adds to the same total as
    // the conflicts that come with results.
    ++conflicts;
    qWarning().noquote() << QStringLiteral("Конфликт:") << note;
    say(tr("Конфликт: %1").arg(note));
    updateCounters();
}

void StationWindow::onStopped()
{
    // Added up before the clock is invalidated, or the run would be lost. A first run of 5 minutes
    // and a second of 7 bring ranBefore from 300000 to 720000 ms.
    ranBefore += runClock.isValid() ? runClock.elapsed() : 0;
    runClock.invalidate();
    clock->stop();
    // Cleared ahead of updateControls below, which would otherwise keep the file and start buttons
    // disabled.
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
    // Repeats the close that closeEvent put off while modems were being written.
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

QString StationWindow::socketOf(const QString &place) const
{
    // When Station gives no port, the place stands in for the socket, both for comparing tiles and
    // for sorting them.
    const QString socket = station->portOf(place);
    return socket.isEmpty() ? place : socket;
}

QString StationWindow::socketName(const QString &socket)
{
    const QString name = SettingsStore::instance()->socketName(socket);
    return name.isEmpty() ? socket : tr("%1 (%2)").arg(name, socket);
}

void StationWindow::clearFailures(const QString &key, StationTile *written)
{
    if (key.isEmpty())
        return;
    // take returns the count and forgets the key, or gives 0 when there is none. Three failures
    // and then a write add 3 to fixed, and a second write of that key adds nothing.
    fixed += openFailures.take(key);
    const QList<StationTile *> shown = tiles;
    for (StationTile *tile : shown) {
        if (tile != written && tile->state() == StationTile::Failed && tile->key() == key) {
            qInfo().noquote() << QStringLiteral("Ошибка исправлена:") << tile->summary();
            removeTile(tile);
        }
    }
}

StationTile *StationWindow::addTile(const QString &place)
{
    const QString socket = socketOf(place);
    auto *tile = new StationTile(place, socket, socketName(socket), ui->tilesWidget);
    // layoutTiles sets widths only when the width changes, so a tile added later must be given the
    // current one here.
    if (tileWidth > 0)
        tile->setFixedWidth(tileWidth);
    // The tile is looked up by its place at the click, so a signal for a place without a tile does
    // nothing.
    connect(tile, &StationTile::dismissed, this, [this](const QString &at) {
        if (StationTile *gone = tileAt(at))
            removeTile(gone);
    });
    // In the order of the sockets, so that a socket keeps its place in the grid.
    const auto at = std::upper_bound(tiles.begin(), tiles.end(), tile, [](StationTile *a, StationTile *b) {
        return socketBefore(a->socket(), b->socket());
    });
    // upper_bound finds the spot behind tiles with an equal socket. Inserting there keeps the list
    // sorted, which the next search depends on.
    tiles.insert(at, tile);
    // layoutTiles leaves the grid alone while the column count is unchanged; zero makes it place
    // the tiles again.
    tileColumns = 0;
    layoutTiles();
    return tile;
}

void StationWindow::removeTile(StationTile *tile)
{
    tiles.removeOne(tile);
    ui->tilesLayout->removeWidget(tile);
    // Deletion is deferred because the call may come from a click on the tile's own button, and
    // the sender must outlive its signal.
    tile->deleteLater();
    tileColumns = 0;
    layoutTiles();
}

// Works out the column count and tile width from the viewport, then places the tiles again only
// when the column count differs from tileColumns. It runs at every viewport resize and after each
// tile added or removed.
void StationWindow::layoutTiles()
{
    ui->noModemsLabel->setVisible(tiles.isEmpty());
    const int spacing = qMax(0, ui->tilesLayout->horizontalSpacing());
    const QMargins margins = ui->tilesColumn->contentsMargins();
    const int room = ui->tilesArea->viewport()->width() - margins.left() - margins.right();
    // Columns have one gap fewer than their number, so adding one spacing to the room lets plain
    // division count them. With a room of 1000 and a spacing of 6, 1006 / 236 gives 4 columns,
    // each 1006 / 4 - 6 = 245 wide.
    const int columns = qBound(1, (room + spacing) / (TileMinWidth + spacing), MostTileColumns);
    // In a viewport narrower than one tile the minimum wins, and the tile is wider than the view.
    const int width = qMax(TileMinWidth, (room + spacing) / columns - spacing);
    // Handled ahead of the early return below, since a small resize changes the width while the
    // columns stay the same.
    if (width != tileWidth) {
        tileWidth = width;
        for (StationTile *tile : qAsConst(tiles))
            tile->setFixedWidth(tileWidth);
    }
    if (columns == tileColumns)
        return;
    for (int column = 0; column <= tileColumns; ++column)
        ui->tilesLayout->setColumnStretch(column, 0);
    tileColumns = columns;
    for (StationTile *tile : qAsConst(tiles))
        ui->tilesLayout->removeWidget(tile);
    // Filled row by row: with 4 columns the tile at index 5 goes to row 1, column 1.
    for (int i = 0; i < tiles.size(); ++i)
        ui->tilesLayout->addWidget(tiles.at(i), i / columns, i % columns, Qt::AlignLeft | Qt::AlignTop);
    // The room left over goes past the last column: the tiles keep together on the left.
    ui->tilesLayout->setColumnStretch(columns, 1);
    // Another column count changes the number of rows, and with it the height the grid needs.
    fitTiles();
}

void StationWindow::fitTiles()
{
    // tileColumns is zero until the tiles are placed, and the row count below divides by it.
    if (tiles.isEmpty() || tileColumns == 0)
        return;
    int tallest = 0;
    // Each row is reckoned at the height of the tallest tile, so the estimate may exceed what the
    // grid really takes.
    for (StationTile *tile : qAsConst(tiles))
        tallest = qMax(tallest, tile->sizeHint().height());
    // Rounds up: 5 tiles in 4 columns give (5 + 3) / 4 = 2 rows.
    const int rowCount = (tiles.size() + tileColumns - 1) / tileColumns;
    const QMargins margins = ui->tilesColumn->contentsMargins();
    const int needed = rowCount * tallest + (rowCount - 1) * qMax(0, ui->tilesLayout->verticalSpacing())
                       + margins.top() + margins.bottom() + 2 * ui->tilesArea->frameWidth();
    // The tiles get the room they need, as long as the last results keep theirs; past that the grid scrolls.
    const QList<int> sizes = ui->splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    const int tilesHeight = qBound(ui->tilesArea->minimumHeight(), needed,
                                   total - ui->resultsWidget->minimumSizeHint().height());
    // The split only grows here: a pane the operator has drawn larger stays as it is, and it does
    // not shrink when tiles go.
    if (tilesHeight > sizes.value(0))
        ui->splitter->setSizes({tilesHeight, total - tilesHeight});
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only noted, then passed on, so that the viewport still handles it.
    if (watched == ui->tilesArea->viewport() && event->type() == QEvent::Resize)
        layoutTiles();
    return QMainWindow::eventFilter(watched, event);
}

void StationWindow::addJournalRow(const StationResult &result)
{
    StationTile *tile = tileAt(result.place);
    // A conflict replaces the outcome word. Reason and conflict are joined with "; " only when
    // both are there; otherwise adding the strings gives whichever one exists.
    const QStringList cells{JournalQuery::localTime(QDateTime::currentDateTime()),
                            tile ? socketName(tile->socket()) : result.place, result.model,
                            result.keyName, result.key, result.row > 0 ? QString::number(result.row) : QString(),
                            result.conflict.isEmpty() ? outcomeText(result.outcome)
                                                      : QString::fromUtf8(JournalResult::Conflict),
                            result.conflict.isEmpty() || result.reason.isEmpty()
                                    ? result.reason + result.conflict
                                    : result.reason + QStringLiteral("; ") + result.conflict,
                            result.backup};
    rows.append(cells);
    // rowPlaces runs parallel to rows: exportRows reads both with one index, so they must grow
    // together. Both are oldest first, unlike the list on screen.
    rowPlaces.append(result.place);
    // Newest first: the last result is where the eye starts.
    ui->journalView->insertTopLevelItem(0, new QTreeWidgetItem(cells));
    for (int column = 0; column < cells.size(); ++column)
        ui->journalView->resizeColumnToContents(column);
    // The first row is what enables the export button.
    updateControls();
}

void StationWindow::exportRows()
{
    const QString chosen = TableExport::askPath(
            this, tr("Экспорт записей смены"),
            tr("станция-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hhmm"))));
    if (chosen.isEmpty())
        return;
    // The values each modem got are the journal's: its entries of this session, by bus place and key.
    QHash<QString, QString> values;
    if (sessionStart.isValid()) {
        Journal journal(SettingsStore::instance()->journal());
        QString error;
        // Asks from one second before the first start as a margin; an entry that matches no row
        // adds nothing to the table.
        for (const JournalEntry &entry : journal.entries(sessionStart.addSecs(-1), QString(), &error)) {
            // Bus places repeat from one computer to another, so entries of other hosts are passed
            // over. Where two entries share place and key, the one read last stays.
            if (entry.host == Journal::hostName())
                values.insert(entry.place + QLatin1Char('\n') + entry.key, entry.changes);
        }
        // A journal that does not read is only logged: the export goes on, and the last column is
        // empty where no entry was found.
        if (!error.isEmpty())
            qWarning().noquote() << QStringLiteral("Журнал не прочитан:") << error;
    }
    // Found by its heading, so this text must equal the one in journalColumns; otherwise indexOf
    // gives -1 and cells.at below is out of range.
    const int keyColumn = journalColumns().indexOf(tr("Значение ключа"));
    // Oldest first, as a journal reads; the header names the columns as the list does.
    QList<QStringList> table;
    for (int i = 0; i < rows.size(); ++i) {
        QStringList cells = rows.at(i);
        // Without a table the journal keeps no key: the place alone tells the modem.
        cells << values.value(rowPlaces.at(i) + QLatin1Char('\n') + cells.at(keyColumn),
                              values.value(rowPlaces.at(i) + QLatin1Char('\n')));
        table.append(cells);
    }
    QString error;
    if (!TableExport::save(chosen, journalColumns() << tr("Записанные значения"), table, &error)) {
        warn(tr("Не удалось сохранить %1: %2").arg(chosen, error));
        return;
    }
    // The path is filled in last, because a chained arg would take a "%2" inside it for a marker.
    say(tr("Записи смены (%1) сохранены в %2").arg(rows.size()).arg(chosen));
}

qint64 StationWindow::runningMs() const
{
    return ranBefore + (runClock.isValid() ? runClock.elapsed() : 0);
}

void StationWindow::updateCounters()
{
    const qint64 ms = runningMs();
    // Scaled to an hour: 45 modems in 30 minutes give 45 * 3600000 / 1800000 = 90. The dash shown
    // for short times also keeps a zero time out of the division.
    const auto rate = [ms](int count) {
        return ms < RateAfterMs ? NoRate : QString::number(qRound64(count * 3600000.0 / ms));
    };
    const int undelivered = station->undelivered();
    ui->writtenCount->setText(undelivered > 0 ? tr("%1 (записан, журнал не обновлён: %2)").arg(written).arg(undelivered)
                                              : QString::number(written));
    // Built on the text set just above, so the note on results still to be delivered stays in it.
    if (conflicts > 0)
        ui->writtenCount->setText(tr("%1, конфликтов %2").arg(ui->writtenCount->text()).arg(conflicts));
    // failed itself never goes down: with 5 failures of which 2 were settled by a later write, the
    // label shows 3 and the 2 beside it. The rate below still counts all 5.
    ui->failedCount->setText(fixed > 0 ? tr("%1 (исправлено %2)").arg(failed - fixed).arg(fixed)
                                       : QString::number(failed));
    ui->refusedCount->setText(QString::number(refused));
    ui->writtenRate->setText(rate(written));
    ui->failedRate->setText(rate(failed));
    ui->refusedRate->setText(rate(refused));
    // Hours are not padded and do not wrap at a day: 3725 seconds read as 1:02:05.
    const qint64 seconds = ms / 1000;
    ui->runningTime->setText(tr("Время работы: %1:%2:%3")
                                     .arg(seconds / 3600)
                                     .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

// Derives the controls from the station's state, the flags, the chosen table and the rows, so it
// has to be called after a change to any of these.
void StationWindow::updateControls()
{
    const bool running = station->isRunning();
    // Stays false after stop until onStopped, which keeps the files from being changed while
    // Station is still finishing its runs.
    const bool idle = !running && !stopping && !closing;
    for (QWidget *widget : {static_cast<QWidget *>(ui->fileButton), static_cast<QWidget *>(ui->tableButton)})
        widget->setEnabled(idle);
    ui->clearTableButton->setEnabled(idle && !tablePath.isEmpty());
    ui->nextBox->setEnabled(idle && !tablePath.isEmpty());
    ui->startButton->setEnabled(idle && prepared);
    ui->stopButton->setEnabled(running && !closing);
    ui->exportButton->setEnabled(!rows.isEmpty());
    // While it runs the tiles need the room more than the file's values do.
    ui->valuesView->setVisible(!running);
    showBanner();
}

void StationWindow::showBanner()
{
    const bool running = station->isRunning();
    const QString text = running ? Running : Stopped;
    banner->setText(text);
    banner->setStyleSheet(running ? QStringLiteral("QLabel {background: #2E7D32; color: white; padding: 4px;}")
                                  : QStringLiteral("QLabel {background: #C62828; color: white; padding: 4px;}"));
    // updateControls calls this at many points; the log gets a line only when the words change.
    if (text != bannerText)
        qInfo().noquote() << QStringLiteral("Табло:") << text;
    bannerText = text;
}

QString StationWindow::waitText() const
{
    return tr("Дождитесь окончания записи: %1 модем(ов)…").arg(station->busy());
}

void StationWindow::interrupt()
{
    // The first call begins the closing; later ones only report what is still being written. The
    // flag is set before close because closeEvent reads it to decide whether to end the program
    // too.
    if (!interrupted) {
        interrupted = true;
        qInfo().noquote() << QStringLiteral("Прерывание: станция останавливается, начатые записи заканчиваются, "
                                            "затем программа завершается.");
        // With modems still busy, closeEvent refuses this close and onStopped makes it again.
        close();
        return;
    }
    QStringList working;
    for (const StationTile *tile : qAsConst(tiles)) {
        if (tile->state() == StationTile::Working)
            working << tile->summary();
    }
    qInfo().noquote() << QStringLiteral("Прерывание: программа завершится после записей в работе (%1): %2")
                                 .arg(station->busy())
                                 .arg(working.join(QStringLiteral("; ")));
    say(waitText());
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (station->busy() == 0) {
        // No modem is being worked on here, so a station that still waits for new ones can be
        // stopped at once.
        station->stop();
        event->accept();
        // A dialog left open would keep the program running.
        if (interrupted)
            QCoreApplication::quit();
        return;
    }
    // A modem cut off mid-write may be left unusable: the runs in progress end first.
    closing = true;
    // Both flags are set before station->stop, since onStopped may run inside that call and must
    // find closing set to close the window. closing is not cleared there, so no new run can start.
    stopping = true;
    station->stop();
    say(waitText());
    updateControls();
    // Keeps the window open for now; onStopped closes it when the runs have ended.
    event->ignore();
}

void StationWindow::say(const QString &text)
{
    statusBar()->showMessage(text);
    qInfo().noquote() << QStringLiteral("Строка состояния:") << text;
}

// simplified folds the text into a single log line, while the box keeps its line breaks.
void StationWindow::warn(const QString &text)
{
    // The log keeps what the operator was told, for whoever looks into it later.
    qWarning().noquote() << QStringLiteral("Предупреждение:") << text.simplified();
    execMessageBox(windowTitle() + QStringLiteral(": Ошибочная ситуация"), text, QMessageBox::Warning);
}
