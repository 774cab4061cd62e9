/*
 * Runs a private PostgreSQL server in a temporary folder, reached through a Unix socket. start()
 * finds the programs, makes the folders, runs initdb, launches the server and creates the
 * database; it also sets bin, which the later calls need. restart() shares launch() with it and
 * keeps the data folder, so the data outlive a restart. Failing steps return false or an empty
 * string and leave the reason in the error string. When the test is root, the server's own
 * processes switch to another account, while client tools keep running as the test's user.
 */
#include "postgresserver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include "files/journal.h"

namespace {

// Each name has a slot of 12 bytes with its terminating zero, so one of more than 11 letters needs
// a wider slot.
const char Tools[][12] = {"initdb", "postgres", "pg_isready", "createdb"};
const char DebianServers[] = "/usr/lib/postgresql";
// Used only when the test is root, since initdb and postgres refuse to run as root.
const char ServerUser[] = "nobody";
// Guards against a server that never comes up or goes down; a slow machine stays far below them.
const int ToolWaitMs = 120000;
const int ReadyWaitMs = 60000;
const int StopWaitMs = 30000;
const int PollMs = 100;
// The role the package's SQL file makes for stations.
const char StationRole[] = "setupdevice_station";
const char StationRoleSql[] = SD_TESTDATA "/../../dist/journal-station-role.sql";

// The whole set must come from one folder, so that tools of different versions are not mixed.
bool hasTools(const QString &folder)
{
    for (const char *tool : Tools) {
        if (!QFileInfo(folder + QLatin1Char('/') + QLatin1String(tool)).isExecutable())
            return false;
    }
    return true;
}

QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The server's messages in English, whatever the machine's language.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

} // namespace

// The socket lies below this folder, and a Unix socket's path must fit in about 100 bytes, so a
// long prefix here could keep the server from starting.
PostgresServer::PostgresServer()
    : dir(QDir::tempPath() + QStringLiteral("/pg-XXXXXX"))
    , root(geteuid() == 0)
{
}

// The server has to end before dir's destructor removes the folder it works in.
PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::binDir(QString *missing)
{
    // Debian keeps each server version in a folder of its own, off the PATH; the newest wins.
    QStringList versions = QDir(QLatin1String(DebianServers)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as plain text, "9.6" would come before "15" in this descending order; as numbers,
    // 15 comes first.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(), [&numeric](const QString &a, const QString &b) {
        return numeric.compare(a, b) > 0;
    });
    for (const QString &version : qAsConst(versions)) {
        const QString folder = QLatin1String(DebianServers) + QLatin1Char('/') + version + QStringLiteral("/bin");
        // A folder without the full set, as when only the client programs are installed, is passed
        // over for the next older version.
        if (hasTools(folder))
            return folder;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty() && hasTools(QFileInfo(initdb).absolutePath()))
        return QFileInfo(initdb).absolutePath();
    if (missing)
        *missing = QStringLiteral("PostgreSQL server programs (initdb, postgres, pg_isready, createdb) are not "
                                  "installed: neither in %1/*/bin nor on the PATH (Debian: apt-get install postgresql)")
                       .arg(QLatin1String(DebianServers));
    return QString();
}

QString PostgresServer::socketDir() const
{
    return dir.filePath(QStringLiteral("socket"));
}

QString PostgresServer::journalAddress() const
{
    return journalAddress(user());
}

QString PostgresServer::journalAddress(const QString &login) const
{
    // Put together, not with arg(): the encoded folder is full of %2F.
    return QStringLiteral("postgresql://") + login + QLatin1Char('@')
            + QString::fromLatin1(QUrl::toPercentEncoding(socketDir())) + QLatin1Char(':') + QString::number(Port)
            + QLatin1Char('/') + database();
}

// Puts setpriv in front of the command, or returns it unchanged where setpriv is not installed.
// For root, with an account whose ids are both 65534, "initdb -D x" becomes "setpriv
// --pdeathsig=INT --reuid=65534 --regid=65534 --clear-groups -- initdb -D x".
QStringList PostgresServer::asServerUser(const QStringList &command) const
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return command;
    // setpriv ends in exec: the server is our own child, and a fast shutdown follows the test's death.
    QStringList wrapped{setpriv, QStringLiteral("--pdeathsig=INT")};
    if (root) {
        // getpwnam() returns static storage that a later call may overwrite, so the ids are used
        // at once.
        const passwd *account = getpwnam(ServerUser);
        if (account)
            wrapped << QStringLiteral("--reuid=%1").arg(account->pw_uid)
                    << QStringLiteral("--regid=%1").arg(account->pw_gid) << QStringLiteral("--clear-groups");
    }
    return wrapped << QStringLiteral("--") << command;
}

// Runs one tool to its end; error must point to a string, as a failure is written there with the
// tool's whole output.
bool PostgresServer::runTool(const QString &tool, const QStringList &arguments, bool asUser, QString *error)
{
    QStringList command = QStringList{bin + QLatin1Char('/') + tool} + arguments;
    if (asUser)
        command = asServerUser(command);
    QProcess process;
    process.setProcessEnvironment(toolEnvironment());
    process.setWorkingDirectory(dir.path());
    // Merged, so that readAll() below also returns what the tool wrote to stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The second argument is a reference to the same list, so start() sees it without the program
    // name, whatever order the arguments are evaluated in.
    process.start(command.takeFirst(), command);
    // This is also false when the tool could not be started, so the message then takes QProcess's
    // error text instead of an exit code.
    const bool ended = process.waitForFinished(ToolWaitMs);
    if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *error = QStringLiteral("%1 failed (%2): %3")
                 .arg(tool, ended ? QStringLiteral("exit code %1").arg(process.exitCode()) : process.errorString(),
                      QString::fromLocal8Bit(process.readAll()));
    return false;
}

QString PostgresServer::stationAddress(const QString &login, QString *error)
{
    {
        // The owner's first open makes the schema the role is given rights on.
        Journal owner(journalAddress());
        if (!owner.open(error))
            return QString();
    }
    // psql is not among the tools binDir() asks for, so only tests that need a station login
    // depend on it.
    if (!QFileInfo(bin + QStringLiteral("/psql")).isExecutable()) {
        *error = QStringLiteral("no psql in %1").arg(bin);
        return QString();
    }
    // -X skips the user's own psql settings. Without ON_ERROR_STOP psql would go on after a failed
    // statement of the file and exit with 0, and runTool() would report success.
    const QStringList connection{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), socketDir(),
                                 QStringLiteral("-p"), QString::number(Port), QStringLiteral("-U"), user(),
                                 QStringLiteral("-d"), database()};
    // The quotes keep the login's capitals, which PostgreSQL would otherwise fold to lower case.
    // IN ROLE makes it a member of the station role, so the SQL file that makes that role has to
    // run first.
    const QString makeLogin = QStringLiteral("CREATE ROLE \"%1\" LOGIN IN ROLE \"%2\"").arg(login, QLatin1String(StationRole));
    if (!runTool(QStringLiteral("psql"), connection + QStringList{QStringLiteral("-f"), QString::fromUtf8(StationRoleSql)},
                 false, error)
            || !runTool(QStringLiteral("psql"), connection + QStringList{QStringLiteral("-c"), makeLogin}, false, error))
        return QString();
    return journalAddress(login);
}

bool PostgresServer::start(QString *error)
{
    bin = binDir(error);
    if (bin.isEmpty())
        return false;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(dir.errorString());
        return false;
    }
    const QString data = dir.filePath(QStringLiteral("data"));
    // mkdir() fails on an existing folder, so once these are made another start() of the same
    // object returns false; restart() brings the server back instead. PostgreSQL refuses a data
    // folder that other users can get into, hence 0700.
    if (!QDir().mkdir(data) || !QDir().mkdir(socketDir()) || ::chmod(QFile::encodeName(data).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make the server's folders in %1").arg(dir.path());
        return false;
    }
    if (root) {
        // QTemporaryDir is root's alone: the server's user must reach its folders and own them.
        const passwd *account = getpwnam(ServerUser);
        // asServerUser() would silently leave the command as it is in either case, and PostgreSQL
        // would then refuse to run as root.
        if (!account || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            *error = QStringLiteral("running as root, and no user %1 or no setpriv to run the server as").arg(ServerUser);
            return false;
        }
        // 0711 lets the server's user pass through the folder to its own two without listing it.
        if (::chmod(QFile::encodeName(dir.path()).constData(), 0711) != 0
                || ::chown(QFile::encodeName(data).constData(), account->pw_uid, account->pw_gid) != 0
                || ::chown(QFile::encodeName(socketDir()).constData(), account->pw_uid, account->pw_gid) != 0) {
            *error = QStringLiteral("cannot give the server's folders to %1: %2").arg(ServerUser, qt_error_string(errno));
            return false;
        }
    }
    // Each step needs the one before: the server needs a filled data folder, and createdb needs a
    // running server. Trust lets roles connect without a password, and stationAddress() makes its
    // logins with none.
    return runTool(QStringLiteral("initdb"),
                   {QStringLiteral("-D"), data, QStringLiteral("-U"), user(), QStringLiteral("--auth=trust"),
                    QStringLiteral("--encoding=UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                   true, error)
            && launch(error)
            && runTool(QStringLiteral("createdb"),
                       {QStringLiteral("-h"), socketDir(), QStringLiteral("-p"), QString::number(Port),
                        QStringLiteral("-U"), user(), database()},
                       false, error);
}

bool PostgresServer::launch(QString *error)
{
    const QString log = dir.filePath(QStringLiteral("server.log"));
    // With its own socket folder and no network, the port only names the socket file, so it cannot
    // clash with another server on the machine.
    QStringList command = asServerUser(
        {bin + QStringLiteral("/postgres"), QStringLiteral("-D"), dir.filePath(QStringLiteral("data")),
         QStringLiteral("-k"), socketDir(), QStringLiteral("-p"), QString::number(Port),
         // Only the socket: nothing listens on the network.
         QStringLiteral("-c"), QStringLiteral("listen_addresses="),
         QStringLiteral("-c"), QStringLiteral("fsync=off"),
         QStringLiteral("-c"), QStringLiteral("lc_messages=C")});
    server.setProcessEnvironment(toolEnvironment());
    server.setWorkingDirectory(dir.path());
    // Appending keeps the log from before a restart.
    server.setStandardOutputFile(log, QIODevice::Append);
    server.setStandardErrorFile(log, QIODevice::Append);
    server.start(command.takeFirst(), command);
    // With setpriv in front this only shows that setpriv started; a postgres that fails to run is
    // noticed in the loop below.
    if (!server.waitForStarted(ToolWaitMs)) {
        *error = QStringLiteral("postgres did not start: %1").arg(server.errorString());
        return false;
    }
    // pg_isready: 0 accepting connections, 1 starting up, 2 no answer yet.
    const QDeadlineTimer deadline(ReadyWaitMs);
    // The postgres database is asked for because initdb makes it, while the test's own does not
    // exist yet on the first launch.
    const QStringList ready{QStringLiteral("-q"), QStringLiteral("-h"), socketDir(),
                            QStringLiteral("-p"), QString::number(Port), QStringLiteral("-U"), user(),
                            QStringLiteral("-d"), QStringLiteral("postgres")};
    while (!deadline.hasExpired()) {
        // state() changes only when QProcess handles the child's end, and no event loop runs here;
        // waitForFinished(0) makes it look without waiting.
        if (server.state() == QProcess::NotRunning || server.waitForFinished(0)) {
            *error = QStringLiteral("postgres ended on start:\n%1").arg(logTail());
            return false;
        }
        // Any other result, a pg_isready that could not run included, means another try after the
        // pause.
        if (QProcess::execute(bin + QStringLiteral("/pg_isready"), ready) == 0)
            return true;
        QThread::msleep(PollMs);
    }
    *error = QStringLiteral("postgres did not accept connections within %1 s:\n%2")
                 .arg(ReadyWaitMs / 1000)
                 .arg(logTail());
    return false;
}

// The data folder, socket folder and port stay the same, so addresses handed out earlier remain
// valid.
bool PostgresServer::restart(QString *error)
{
    stop();
    return launch(error);
}

void PostgresServer::stop()
{
    // Without a process processId() is 0, and the kill() below would signal the test's own process
    // group.
    if (server.state() == QProcess::NotRunning)
        return;
    // SIGINT is the fast shutdown: clients still connected are cut off rather than waited for.
    ::kill(pid_t(server.processId()), SIGINT);
    // A server that outlasts the wait is killed outright, and the second wait collects it so that
    // no process is left behind.
    if (!server.waitForFinished(StopWaitMs)) {
        server.kill();
        server.waitForFinished(StopWaitMs);
    }
}

QString PostgresServer::logTail() const
{
    QFile file(dir.filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no server log)");
    // At most the last 4000 bytes are kept: a log of 10000 is read from byte 6000, so its first
    // line may be cut.
    const qint64 keep = 4000;
    if (file.size() > keep)
        file.seek(file.size() - keep);
    return QString::fromLocal8Bit(file.readAll());
}
