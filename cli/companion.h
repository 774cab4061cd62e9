#ifndef COMPANION_H
#define COMPANION_H

#include <functional>

#include <QObject>
#include <QStringList>

class BusModems;
class Device;
class FleetTable;
class Parametr;
class QJsonArray;
class ModelCatalog;
class ModemSession;
class StationCommand;
struct ImageComparison;
class QJsonObject;
struct ValueChange;
class QTextStream;

// setupdevice-tool: the program's description file, parameter files and modems on the command line.
class Companion : public QObject
{
    Q_OBJECT
public:
    enum ExitCode { Fine = 0, Findings = 1, UsageOrIoError = 2 };

    Companion(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    // arguments without the program name.
    int run(const QStringList &arguments);
    static QString usage();

public slots:
    // Ends the station mode, or a wait for a modem, at the next chance.
    void interrupt();

private:
    int check(const QString &path);
    int show(const QString &path);
    int diff(const QString &pathA, const QString &pathB);
    // The cells of a values table (a fleet export) that differ from what a write of the file leaves.
    int diffTable(const QString &tablePath, const QString &filePath);
    int readModem(const QString &outPath);
    // Appends a row to the fleet table for the plugged modem, or for each one until interrupted.
    int readFleet(const QString &path);
    int diffModem(const QString &path);
    int writeModem(const QString &path);
    int restore(const QString &path);
    int station(const QString &path);

    // The description file, then the parameter file in a model of it; null with the reason.
    Device *openParametrFile(ModelCatalog &catalog, const QString &path, QString *error);
    // Waits for a modem as the program would see it; null after printing why there is none.
    Device *waitForModem(ModemSession &session);
    // Prints why the wait for a modem ended without one; wanted names the modem, empty for any.
    int noModem(ModemSession &session, const QString &wanted);
    // Whether the user at the terminal agrees to question; false without asking when there is none.
    bool confirmed(const QString &question);
    bool startModemSession(ModelCatalog &catalog);
    // The whole image of a backup and its model; empty with the reason when the file is none.
    QByteArray openBackup(ModelCatalog &catalog, const QString &path, Device **model, QString *error);
    void printImageChanges(const ImageComparison &comparison);
    // A modem of the bus by its id and read-only values as its image holds them.
    QString modemLine(const ModelCatalog &catalog, const QByteArray &image) const;
    // How the modem of image differs from the backup's own modem in id or read-only values; empty when
    // it is that modem.
    QString notBackupsModem(const Device *model, const QByteArray &backup, const QByteArray &image) const;
    // Writes fileModel's values to the attached modem, reads back and compares; one result line.
    bool provision(ModemSession &session, Device *modem, Device *fileModel);
    // Serves one modem after another until interrupted, counting what serve() did; who names the loop.
    void serveEachModem(ModemSession &modems, const QString &who, const std::function<bool(Device *)> &serve,
                        int &done, int &failed);
    // Appends the modem's row to the fleet table; one result line.
    bool addFleetRow(FleetTable &fleet, const ModelCatalog &catalog, ModemSession &session, Device *modem);
    QString modemLine(Device *modem);
    // Where a file of the workspace is, as the user should read it.
    QString workspacePath(const QString &path) const;
    void printDifferences(const QList<ValueChange> &changes);

    int fail(const QString &text);
    void printJson(const QJsonObject &object);
    void printValues(Device *device);
    // A value of parametr as the output shows it: a secret's as *** unless --show-secrets.
    QString jsonValue(const Parametr *parametr, const QString &value) const;
    // The same quoted for the text output; a hidden secret stays unquoted.
    QString textValue(const Parametr *parametr, const QString &value) const;
    QJsonArray changesJson(const QList<ValueChange> &changes) const;
    QJsonArray valuesJson(Device *device) const;

    QTextStream &out;
    QTextStream &err;
    QString descriptionPath;
    bool descriptionGiven = false;
    QString outPath;
    // The program's working directory, when it is not the one the tool was started in.
    QString workDir;
    bool json = false;
    bool each = false;
    bool yes = false;
    bool showSecrets = false;
    int waitSeconds = 30;
    bool interrupted = false;
    ModemSession *session = nullptr;
    BusModems *busModems = nullptr;
    StationCommand *stationCommand = nullptr;
    // The station's values table and how its rows are handed out.
    QString tablePath;
    bool next = false;
    bool reuse = false;
    int parallel = 0;
    // restore: the bus place of the modem to restore, "usb:BBB:DDD".
    QString place;
    // Where writes are journaled; empty for the program's default.
    QString journalAddress;
};

#endif // COMPANION_H
