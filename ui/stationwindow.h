#ifndef STATIONWINDOW_H
#define STATIONWINDOW_H

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QScopedPointer>
#include <QStringList>

#include "link/station.h"

class QTimer;
class StationTile;

namespace Ui {
class StationWindow;
}

// The production line's window: what is written and to which journal, a tile per modem on the bus,
// the counters of the session and its results, newest first.
class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StationWindow(QWidget *parent = nullptr);
    ~StationWindow() override;

    // The set-up without the dialogs, as the command line gives it: prepared at once, problems shown.
    void useFiles(const QString &filePath, const QString &tablePath, bool nextRows);

    // The journal list's columns, as shown and as exported.
    static QStringList journalColumns();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseFile();
    void chooseTable();
    void clearTable();
    // Prepares the station with the set-up shown; false, with the problems in a warning, when it is not fit.
    bool prepare();
    void start();
    void stop();

    void onArrived(const QString &place);
    void onStage(const QString &place, Station::Stage stage);
    void onIdentified(const QString &place, const QString &model, const QString &keyName, const QString &key);
    void onFinished(const StationResult &result);
    void onLeft(const QString &place);
    void onStopped();

    StationTile *tileAt(const QString &place) const;
    StationTile *addTile(const QString &place);
    void removeTile(StationTile *tile);
    // Lays the tiles out in arrival order, as many in a row as the view holds.
    void layoutTiles();
    void addJournalRow(const StationResult &result);
    void exportRows();
    void updateCounters();
    void updateControls();
    qint64 runningMs() const;
    QString waitText() const;
    // Shows text in the status line and keeps it in the log.
    void say(const QString &text);
    void warn(const QString &text);
    QString lastFolder() const;
    void rememberFolder(const QString &path);

    QScopedPointer<Ui::StationWindow> ui;
    Station *station;
    QTimer *clock;
    QString filePath;
    QString tablePath;
    bool prepared = false;
    bool stopping = false;
    bool closing = false;
    // The model the running station writes: a refusal of another is told shortly.
    QString runningModel;
    QList<StationTile *> tiles;
    int tileColumns = 0;
    // This session's journal rows, oldest first, as the columns hold them.
    QList<QStringList> rows;
    int written = 0;
    int failed = 0;
    int refused = 0;
    QElapsedTimer runClock;
    qint64 ranBefore = 0;
};

#endif // STATIONWINDOW_H
