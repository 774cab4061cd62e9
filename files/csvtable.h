#ifndef CSVTABLE_H
#define CSVTABLE_H

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

// CSV text as RFC 4180 has it, cells split by ',' or ';': reading a record at a time and writing rows.
class CsvTable
{
public:
    static constexpr QLatin1Char Comma{','};
    static constexpr QLatin1Char Semicolon{';'};
    // Spreadsheet programs read a UTF-8 file as such only after this mark.
    static const QByteArray Bom;

    // The file's bytes as text: UTF-8, a leading BOM dropped. False when a byte sequence is no UTF-8;
    // *badLine then tells the first line (from 1) that holds one.
    static bool decode(const QByteArray &bytes, QString *text, int *badLine);
    // The separator of the record that starts at pos: ';' when it holds one outside quotes, ',' otherwise
    // (a header name may hold a comma, as "Интервал, с" does).
    static QLatin1Char separatorAt(const QString &text, int pos);
    // Reads the record at *pos into cells and moves *pos past its line break. *line is the record's first
    // line on entry and the next record's after. Unquoted cells lose their surrounding spaces; a quoted one
    // keeps all it holds, "" as one quote. False with the reason (line number first) for a quote left open
    // or text after a closing quote.
    static bool readRecord(const QString &text, int *pos, int *line, QLatin1Char separator, QStringList *cells,
                           QString *error);
    // Whether a record read holds nothing: a blank line, or only empty cells.
    static bool isBlank(const QStringList &cells);

    // A cell as a row holds it: quoted when it holds a quote, either separator, a line break or
    // surrounding spaces, which a reader would otherwise split at or trim.
    static QString escape(const QString &cell);
    // A row of cells with its line break (CR LF, as RFC 4180 has it).
    static QString joinRow(const QStringList &cells, QLatin1Char separator = Comma);
};

#endif // CSVTABLE_H
