#ifndef POSTGRESSERVER_H
#define POSTGRESSERVER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: a new cluster in a temporary folder, listening only on a Unix
// socket in that folder, with one database. PostgreSQL refuses to run as root, so a test running as
// root runs it as nobody. The server stops with the object, or with the test process if that dies.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();

    // The folder of initdb and postgres; empty, with what was looked for, when they are not installed.
    static QString binDir(QString *missing = nullptr);

    // Makes the cluster and its database and starts the server; false with the reason.
    bool start(QString *error);
    // Stops the server and starts it again on the same data, as an administrator might.
    bool restart(QString *error);
    void stop();

    QString socketDir() const;
    int port() const { return Port; }
    QString user() const { return QStringLiteral("journal"); }
    QString database() const { return QStringLiteral("journal"); }
    // postgresql://journal@<socket folder, percent-encoded>:<port>/journal
    QString journalAddress() const;
    // The same for another login of the server.
    QString journalAddress(const QString &login) const;
    // The journal made by its owner, the package's station role made from its SQL file, and login a login
    // of that role: the address a station logs in with; empty with why when any step fails.
    QString stationAddress(const QString &login, QString *error);

private:
    Q_DISABLE_COPY(PostgresServer)

    static constexpr int Port = 5432;

    // Runs a tool of the server's folder to its end, as the server's user when asUser; false with its output.
    bool runTool(const QString &tool, const QStringList &arguments, bool asUser, QString *error);
    // The program and arguments that run command as the server's user and end it with the test.
    QStringList asServerUser(const QStringList &command) const;
    bool launch(QString *error);
    QString logTail() const;

    QTemporaryDir dir;
    QString bin;
    QProcess server;
    bool root = false;
};

#endif // POSTGRESSERVER_H
