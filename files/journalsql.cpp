/*
 * Runs SQL statements through one helper that turns a driver failure into false plus the driver's
 * text; begin, commit and rollback send fixed statements through it. Result rows are copied out
 * before the query object ends with the call, so a later COMMIT finds no open cursor from here.
 */
#include "journalsql.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace JournalSql {

bool run(QSqlDatabase db, const QString &sql, const QVariantList &values, QString *reason,
         QList<QVariantList> *rows, int *affected)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool done = false;
    // PostgreSQL prepares no schema statements; those have nothing to bind.
    if (values.isEmpty()) {
        done = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done) {
        *reason = query.lastError().text();
        return false;
    }
    if (affected)
        *affected = query.numRowsAffected();
    // Rows are appended, so a list that already holds some keeps them.
    if (rows) {
        const int count = query.record().count();
        while (query.next()) {
            QVariantList row;
            row.reserve(count);
            for (int i = 0; i < count; ++i)
                row.append(query.value(i));
            rows->append(row);
        }
    }
    return true;
}

bool begin(QSqlDatabase db, bool server, QString *reason)
{
    return run(db, server ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), {}, reason);
}

bool commit(QSqlDatabase db, QString *reason)
{
    if (run(db, QStringLiteral("COMMIT"), {}, reason))
        return true;
    // A failed COMMIT can leave the transaction open, as on a busy SQLite database; reason keeps
    // the COMMIT's error because rollback writes to a string of its own.
    rollback(db);
    return false;
}

void rollback(QSqlDatabase db)
{
    QString ignored;
    run(db, QStringLiteral("ROLLBACK"), {}, &ignored);
}

} // namespace JournalSql
