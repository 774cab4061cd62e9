/*
 * Turns the bytes of a CSV file into records of cells, and cells back into rows. A reader decodes
 * the bytes once, asks separatorAt at a record's start, then hands the same position and line
 * counter to readRecord until the position reaches the end of the text. The functions keep no
 * state: pos and line, which the caller owns, carry the progress.
 */
#include "csvtable.h"

#include <QTextCodec>

namespace {

const QLatin1Char Quote('"');
const QString LineBreak = QStringLiteral("\r\n");

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Moves *pos past the line break there (CR LF, LF or a lone CR) and counts the line.
void skipLineBreak(const QString &text, int *pos, int *line)
{
    if (text.at(*pos) == QLatin1Char('\r') && *pos + 1 < text.size() && text.at(*pos + 1) == QLatin1Char('\n'))
        ++*pos;
    ++*pos;
    ++*line;
}

// The UTF-8 text of bytes; false when any sequence in them is no UTF-8.
bool fromUtf8(const QByteArray &bytes, QString *text)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A sequence cut off at the end of the bytes shows up only in remainingChars, so both counts
    // are needed.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

const QByteArray CsvTable::Bom("\xEF\xBB\xBF");

bool CsvTable::decode(const QByteArray &bytes, QString *text, int *badLine)
{
    const QByteArray body = bytes.startsWith(Bom) ? bytes.mid(Bom.size()) : bytes;
    if (fromUtf8(body, text))
        return true;
    // A line feed byte is never part of a longer UTF-8 sequence: the lines decode alone.
    const QList<QByteArray> lines = body.split('\n');
    QString ignored;
    for (int i = 0; i < lines.size(); ++i) {
        if (!fromUtf8(lines.at(i), &ignored)) {
            *badLine = i + 1;
            break;
        }
    }
    return false;
}

QLatin1Char CsvTable::separatorAt(const QString &text, int pos)
{
    // A doubled quote flips this twice and so changes nothing. The record "a;b",c gives ','
    // because its semicolon is inside quotes, while a,b;c gives ';'.
    bool quoted = false;
    for (int i = pos; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == Quote)
            quoted = !quoted;
        else if (!quoted && isLineBreak(c))
            break;
        else if (!quoted && c == Semicolon)
            return Semicolon;
    }
    return Comma;
}

// Each turn of the outer loop reads one cell. At the end of the text it still yields one empty
// cell and succeeds, so a caller must stop by comparing *pos with the text's size. After a failure
// *pos stays at the start of the bad cell.
bool CsvTable::readRecord(const QString &text, int *pos, int *line, QLatin1Char separator, QStringList *cells,
                          QString *error)
{
    cells->clear();
    const int size = text.size();
    while (true) {
        int at = *pos;
        while (at < size && isSpace(text.at(at)))
            ++at;
        QString cell;
        if (at < size && text.at(at) == Quote) {
            // By the time an open quote is noticed, *line has run on to the end of the text; the
            // message needs the line where the quote began.
            const int opened = *line;
            ++at;
            while (true) {
                if (at >= size) {
                    *error = QStringLiteral("строка %1: кавычка не закрыта").arg(opened);
                    return false;
                }
                const QChar c = text.at(at);
                if (c == Quote) {
                    if (at + 1 < size && text.at(at + 1) == Quote) {
                        cell.append(Quote);
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                if (isLineBreak(c)) {
                    // A line break inside a cell is kept as one LF, whichever the file uses.
                    skipLineBreak(text, &at, line);
                    cell.append(QLatin1Char('\n'));
                    continue;
                }
                cell.append(c);
                ++at;
            }
            while (at < size && isSpace(text.at(at)))
                ++at;
            if (at < size && text.at(at) != separator && !isLineBreak(text.at(at))) {
                *error = QStringLiteral("строка %1: после закрывающей кавычки идёт текст; кавычка внутри ячейки "
                                        "пишется двумя кавычками")
                                 .arg(*line);
                return false;
            }
        } else {
            const int start = at;
            while (at < size && text.at(at) != separator && !isLineBreak(text.at(at)))
                ++at;
            int end = at;
            while (end > start && isSpace(text.at(end - 1)))
                --end;
            cell = text.mid(start, end - start);
        }
        cells->append(cell);
        *pos = at;
        if (at < size && text.at(at) == separator) {
            ++*pos;
            // This goes round again even at the end of the text, so "a," gives two cells, the
            // second one empty.
            continue;
        }
        if (at < size)
            skipLineBreak(text, pos, line);
        return true;
    }
}

bool CsvTable::isBlank(const QStringList &cells)
{
    for (const QString &cell : cells) {
        if (!cell.isEmpty())
            return false;
    }
    return true;
}

QString CsvTable::escape(const QString &cell)
{
    // An empty cell is checked for before front() and back(), which need at least one character.
    const bool plain = !cell.contains(Quote) && !cell.contains(Comma) && !cell.contains(Semicolon)
            && !cell.contains(QLatin1Char('\n')) && !cell.contains(QLatin1Char('\r'))
            && (cell.isEmpty() || (!isSpace(cell.front()) && !isSpace(cell.back())));
    if (plain)
        return cell;
    QString quoted = cell;
    // Inner quotes are doubled before the outer pair is added: a"b becomes "a""b", which
    // readRecord turns back into a"b.
    quoted.replace(Quote, QStringLiteral("\"\""));
    return Quote + quoted + Quote;
}

QString CsvTable::joinRow(const QStringList &cells, QLatin1Char separator)
{
    QStringList escaped;
    escaped.reserve(cells.size());
    for (const QString &cell : cells)
        escaped.append(escape(cell));
    return escaped.join(separator) + LineBreak;
}
