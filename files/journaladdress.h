#ifndef JOURNALADDRESS_H
#define JOURNALADDRESS_H

#include <QString>

// What a journal address names: an SQLite file, or a PostgreSQL server and database.
// A PostgreSQL address is postgresql://[user@][host][:port][/database][?key=value&...], as libpq reads it.
// The host may be a Unix socket folder, percent-encoded (postgresql://user@%2Fvar%2Frun%2Fpostgresql/db)
// or given as ?host=/var/run/postgresql; other keys (sslmode=require, ...) go to libpq as they are.
struct JournalAddress
{
    // Any other address is an SQLite file, relative to the current directory; empty for journal.sqlite there.
    static JournalAddress parse(const QString &address);

    bool server = false;
    QString fileName;        // the SQLite file's absolute path
    QString host;            // a name, an IP address or a Unix socket folder; empty for libpq's default
    int port = -1;
    QString user;
    QString database;
    QString options;         // further key=value settings of the address, for the driver
    QString shown;           // the address as the user is shown it, never with a password
    QString error;           // why the address cannot be used; empty when it can

    // What the user is shown: the SQLite file's absolute path, or the address of the server.
    QString displayName() const { return server ? shown : fileName; }
};

#endif // JOURNALADDRESS_H
