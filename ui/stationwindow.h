#ifndef STATIONWINDOW_H
#define STATIONWINDOW_H

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QScopedPointer>
#include <QStringList>

#include "link/station.h"

class JournalView;
class QLabel;
class QTabWidget;
class QTimer;
class StationTile;

namespace Ui {
class StationWindow;
}

// The production line's window: a banner saying whether it runs, what is written and to which journal, a tile
// per socket of the hub, the counters of the session and its results, newest first; the journal on a tab.
class StationWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StationWindow(QWidget *parent = nullptr);
    ~StationWindow() override;

    // The set-up without the dialogs, as the command line gives it: prepared at once, problems shown. newBatch:
    // the table, changed under a name whose rows were written, starts as a new batch without the question.
    void useFiles(const QString &filePath, const QString &tablePath, bool nextRows, bool newBatch = false);
    // Offers the files of the last start, when they are still there.
    void offerLast();

    // The journal list's columns, as shown and as exported.
    static QStringList journalColumns();

public slots:
    // The terminal's Ctrl+C or SIGTERM: no new run, the runs in progress finish, then the program ends; a later
    // one says which modems it waits for.
    void interrupt();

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
    // A result delivered late found its row in another modem too.
    void onConflict(const QString &note);
    // Shows what the last prepare found that the operator must know, each once a session.
    void showNotices();

    StationTile *tileAt(const QString &place) const;
    StationTile *addTile(const QString &place);
    void removeTile(StationTile *tile);
    // The hub socket a bus place is in, and the name the settings give it.
    QString socketOf(const QString &place) const;
    static QString socketName(const QString &socket);
    // Lays the tiles out in the order of their sockets, as many in a row as the view holds, each as wide as
    // the row allows.
    void layoutTiles();
    // Gives the tiles' pane the height of their rows, when the results below keep their least.
    void fitTiles();
    // A written key clears the failures of that key on every socket.
    void clearFailures(const QString &key, StationTile *written);
    void showBanner();
    void addJournalRow(const StationResult &result);
    void exportRows();
    void updateCounters();
    void updateControls();
    qint64 runningMs() const;
    QString waitText() const;
    // Shows text in the status line and keeps it in the log.
    void say(const QString &text);
    void warn(const QString &text);

    QScopedPointer<Ui::StationWindow> ui;
    QLabel *banner;
    QTabWidget *tabs;
    JournalView *journalTab;
    Station *station;
    QTimer *clock;
    QString filePath;
    QString tablePath;
    bool prepared = false;
    // The content (batch id) of the changed table the operator agreed to start as a new batch; a table edited
    // again is asked about again.
    QString newBatchOf;
    bool stopping = false;
    bool closing = false;
    // Ended from the terminal: the program quits once the window closes, whatever dialog is open.
    bool interrupted = false;
    // The model the running station writes: a refusal of another is told shortly.
    QString runningModel;
    QList<StationTile *> tiles;
    int tileColumns = 0;
    int tileWidth = 0;
    // This session's journal rows, oldest first, as the columns hold them, and each one's bus place.
    QList<QStringList> rows;
    QStringList rowPlaces;
    QDateTime sessionStart;
    int written = 0;
    int failed = 0;
    int refused = 0;
    // Written modems whose row went into another modem too; counted among the written.
    int conflicts = 0;
    QStringList noticesShown;
    // Failures whose key was written later, and those not yet, by key.
    int fixed = 0;
    QHash<QString, int> openFailures;
    QString bannerText;
    QElapsedTimer runClock;
    qint64 ranBefore = 0;
};

#endif // STATIONWINDOW_H
