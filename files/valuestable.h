#ifndef VALUESTABLE_H
#define VALUESTABLE_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Device;

// A table of values for many modems: a header row naming parameters, then one row per modem.
class ValuesTable
{
public:
    // Reads a CSV file: UTF-8 (a BOM skipped), cells split by ',' or ';' (the one the header row uses),
    // RFC 4180 quotes (a quoted cell may hold the separator, "" and line breaks), blank lines skipped,
    // cells trimmed of surrounding spaces unless quoted. False with the reason ("<file>: строка N: ...").
    bool read(const QString &path, QString *error);
    QString fileName() const;            // the file's name without its folder, as the journal keeps it
    // What the journal knows the table by: the SHA-256 of its header and cells, in hex. The same rows under
    // another name are the same batch; a new file under an old name is another. Empty before a read.
    QString batchId() const { return m_batchId; }
    // Each row by a digest of its cells, the header's first (so row n under the header is at n), as the
    // journal keeps a batch's rows: a table changed under its name then says which rows changed. The file's
    // spelling (separator, quotes) does not count, as for batchId().
    QStringList rowDigests() const;
    QStringList header() const;
    int rowCount() const;
    QStringList row(int index) const;    // 0-based; as many cells as the header
    // Binds the table to a model: the key column is the one header cell naming a read-only parameter
    // (by name as the window shows it), every other names a writable parameter of the model. Returns the
    // problems in the technician's words (Russian), one per entry, empty when the table fits: a column that
    // names no parameter, two key columns, a column twice, a row with another count of cells than the
    // header ("строка N: ..."; N counts rows under the header from 1), a key value twice, an empty key,
    // and every cell whose value breaks its parameter's rules ("строка N, <name>: <reason>", using
    // Parametr::invalidReason(value); a secret's value never quoted).
    QStringList bind(const Device *model);
    QString keyName() const;             // empty when the table has no key column
    int keyColumn() const;               // -1 when none
    // The row whose key cell equals key exactly; -1 when none.
    int findRow(const QString &key) const;
    // Gives device's writable parameters the row's cells, by column name (the key column is skipped).
    void apply(int index, Device *device) const;

    // The separator the file uses (',' or ';').
    QChar separator() const { return m_separator; }
    // How many cells the row held in the file, which row() pads or cuts to the header's count.
    int cellCount(int index) const;
    // The file line (from 1) on which the row begins, for texts about the file itself.
    int lineOf(int index) const;

private:
    QString m_path;
    QString m_batchId;
    QChar m_separator{QLatin1Char(',')};
    QStringList m_header;
    QList<QStringList> m_rows;
    QList<int> m_lines;
    int m_keyColumn = -1;
    // Each key value and its first row; filled by bind().
    QHash<QString, int> m_keys;
};

#endif // VALUESTABLE_H
