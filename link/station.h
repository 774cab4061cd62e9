#ifndef STATION_H
#define STATION_H

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include "usbcontext.h"

class QThreadPool;
class QTimer;
class StationPlan;

// What a station writes, and how.
struct StationSetup
{
    QString descriptionPath;  // the description file of the models
    QString filePath;         // the parameter file (.sdp) every modem gets
    QString tablePath;        // a values table (CSV); empty for none
    bool next = false;        // rows handed out in order, without a key column
    bool reuse = false;       // a row written once may be written again
    bool newBatch = false;    // a table changed under a name with written rows starts as a new batch
    QString journalAddress;      // empty: journal.sqlite in the working directory
    int parallel = 0;         // modems handled at once; 0: all
    QString source;           // who writes, for the journal (JournalSource)
};

// How one plugged modem ended.
struct StationResult
{
    enum Outcome { Written, Failed, Refused };

    QString place;            // "usb:BBB:DDD"
    QString port;             // the socket the modem is plugged in, "1-2.3"; empty when not known
    QString model;            // the model id the modem holds; empty when not read
    QString keyName;          // the key the table is keyed by (or the first read-only parameter)
    QString key;              // the modem's value of it
    Outcome outcome = Failed;
    QString reason;           // why it failed or was refused, in the technician's words
    QString backup;           // the backup made before the write; empty when none
    int row = -1;             // the table row it got (1 = first under the header); -1 when none
    bool journalPending = false;  // the journal did not take the result: it waits in the outbox
    QString conflict;         // the row had gone into another modem meanwhile: both named; empty otherwise
};
Q_DECLARE_METATYPE(StationResult)

// The production line: every modem plugged anywhere on the bus is read, checked, given its values,
// backed up, written and read back, at its own bus place and beside the others, once per plug.
class Station : public QObject
{
    Q_OBJECT
public:
    // Where a modem's run is.
    enum Stage { Reading, Checking, BackingUp, Writing, Verifying, Finished };
    Q_ENUM(Stage)

    // The words of a stage, as the log and the window show them.
    static QString stageText(Stage stage);

    explicit Station(QObject *parent = nullptr);
    ~Station() override;

    // Reads the description, the file and the table, checks every value against its rules and opens the
    // journal; false with the findings, one per line, and nothing started.
    bool prepare(const StationSetup &setup, QStringList *problems);
    // What prepare() found, to show before the start: model id, "name: value" of each writable
    // parameter (secrets as ***), the table's row count (-1 without a table), the journal's name.
    QString modelId() const;
    QStringList fileValues() const;
    int tableRows() const;
    QString journalName() const;
    // What prepare() did that the operator must know (results delivered late, conflicts they met, entries of
    // dead stations closed as interrupted), one line each.
    QStringList notices() const;
    // The conflicts among them, to be counted.
    QStringList conflictsAtStart() const;

    // Watches the bus and serves every modem that appears; modems already plugged are served too.
    void start();
    // No new run starts; stopped() follows once the runs in progress have finished.
    void stop();
    bool isRunning() const { return running; }
    // Runs in progress.
    int busy() const { return runs.size(); }
    // Hands results the journal did not take to it again; how many stay undelivered. Conflicts they met are
    // added to conflicts (and told by conflictFound() when delivered by the station's own timer).
    int deliver(QStringList *conflicts = nullptr);
    // After the stop: waits for the deliveries still running and tells what they found.
    void settle();
    int undelivered() const;
    // Where those results wait.
    QString outboxFolder() const;
    // The socket of the modem at place while it is plugged, "1-2.3"; empty when not known.
    QString portOf(const QString &place) const;

signals:
    // A modem appeared at place; its run starts now or when a run slot is free.
    void modemArrived(QString place);
    void stageChanged(QString place, Station::Stage stage);
    // The modem's model and key value, once read.
    void modemIdentified(QString place, QString model, QString keyName, QString key);
    void modemFinished(StationResult result);
    // A modem plugged at place was not served: the station stopped before its turn.
    void modemNotServed(QString place);
    // The modem at place was unplugged; a new plug there is a new modem.
    void modemLeft(QString place);
    // A result delivered late found its row written into another modem meanwhile: note names both.
    void conflictFound(QString note);
    // After stop(), when no run is left.
    void stopped();

private:
    // Runs report their ends through this, on the station's thread.
    friend class StationRun;

    void poll();
    void launch();
    void onFinished(const StationResult &result);
    void endStop();
    // Delivers the results kept, off this thread, telling the conflicts they meet.
    void deliverLater(bool always);

    QSharedPointer<StationPlan> plan;
    QTimer *timer = nullptr;
    QTimer *deliveryTimer = nullptr;
    QTimer *renewalTimer = nullptr;
    QThreadPool *pool = nullptr;
    const UsbContext usb;
    bool running = false;
    // Places whose modem was seen and not yet unplugged, served or waiting, with its USB ids.
    QHash<quint16, QString> present;
    // The sockets of those modems.
    QHash<quint16, QString> ports;
    QList<quint16> waiting;
    QSet<quint16> runs;
};

#endif // STATION_H
