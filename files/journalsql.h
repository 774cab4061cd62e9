#ifndef JOURNALSQL_H
#define JOURNALSQL_H

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// Statements of the journal run to their end, their rows taken along, so that none is left open when a
// transaction ends.
namespace JournalSql {

// Runs sql with values bound in order; the rows it returned and how many it changed. False with the
// driver's reason.
bool run(QSqlDatabase db, const QString &sql, const QVariantList &values, QString *reason,
         QList<QVariantList> *rows = nullptr, int *affected = nullptr);

// Opens a transaction that holds the database's write lock from its start on SQLite (two writers
// then wait for each other rather than fail at their commit); PostgreSQL takes its locks row by row.
bool begin(QSqlDatabase db, bool server, QString *reason);
bool commit(QSqlDatabase db, QString *reason);
void rollback(QSqlDatabase db);

} // namespace JournalSql

#endif // JOURNALSQL_H
