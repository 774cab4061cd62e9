#ifndef FLEETTABLE_H
#define FLEETTABLE_H

#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class Parametr;

// The fleet export: a CSV file that gains one row for each modem read. Its columns: the time, the bus
// place, the model id, then every parameter of the model by name, the read-only ones (the modem's keys)
// first, so that a values table made from it keys its rows the same way.
class FleetTable
{
public:
    static const QString TimeColumn;
    static const QString PlaceColumn;
    static const QString ModelColumn;

    // parametrs: a model's parameters in the window's order; the table puts the read-only ones first.
    static QList<Parametr *> columnOrder(const QList<Parametr *> &parametrs);
    static QStringList header(const QList<Parametr *> &parametrs);
    // One modem's row, each value as its parameter holds it now; a secret's as *** unless showSecrets.
    static QStringList row(const QDateTime &time, const QString &place, const QString &modelId,
                           const QList<Parametr *> &parametrs, bool showSecrets);

    // Looks at the file rows will be appended to: its header, its separator, how it ends. A file that is
    // not there yet is fine. False with the reason when it cannot be read as a table.
    bool open(const QString &path, QString *error);
    QString path() const { return m_path; }
    // The file's header; empty while the file has none.
    QStringList fileHeader() const { return m_header; }
    // Appends a row in one write, flushed; a file without a header gets header first. A file whose header
    // is another is left as it is (false, error empty); a failed write gives its reason.
    bool append(const QStringList &header, const QStringList &row, QString *error);

private:
    QString m_path;
    QStringList m_header;
    QChar m_separator{QLatin1Char(',')};
    bool m_empty = true;
    bool m_endsWithBreak = true;
};

#endif // FLEETTABLE_H
