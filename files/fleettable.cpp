/*
 * Builds the rows of a table of modems and appends them to a CSV file. open notes the file's
 * header, separator and ending, and append decides from these notes what to write before the row,
 * so open comes first. append updates the notes itself and doesn't read the file again. header and
 * row both take their order from columnOrder, which keeps each value under its own name.
 */
#include "fleettable.h"

#include <QFile>

#include <algorithm>

#include "csvtable.h"
#include "model/parametr.h"

const QString FleetTable::TimeColumn = QStringLiteral("Время");
const QString FleetTable::PlaceColumn = QStringLiteral("Место");
const QString FleetTable::ModelColumn = QStringLiteral("Модель");

QList<Parametr *> FleetTable::columnOrder(const QList<Parametr *> &parametrs)
{
    QList<Parametr *> ordered = parametrs;
    // The stable form keeps the given order inside both groups: with B and D read-only, A B C D
    // becomes B D A C.
    std::stable_partition(ordered.begin(), ordered.end(), [](const Parametr *parametr) { return parametr->isReadOnly(); });
    return ordered;
}

QStringList FleetTable::header(const QList<Parametr *> &parametrs)
{
    QStringList columns{TimeColumn, PlaceColumn, ModelColumn};
    for (const Parametr *parametr : columnOrder(parametrs))
        columns.append(parametr->name());
    return columns;
}

QStringList FleetTable::row(const QDateTime &time, const QString &place, const QString &modelId,
                            const QList<Parametr *> &parametrs, bool showSecrets)
{
    QStringList cells{time.toString(Qt::ISODate), place, modelId};
    for (const Parametr *parametr : columnOrder(parametrs))
        cells.append(showSecrets ? parametr->value() : parametr->shownValue());
    return cells;
}

bool FleetTable::open(const QString &path, QString *error)
{
    *this = FleetTable();
    m_path = path;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: файл не открывается: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    m_empty = bytes.isEmpty();
    // An empty file counts as ended, so no blank line gets in front of its header.
    m_endsWithBreak = m_empty || bytes.endsWith('\n') || bytes.endsWith('\r');
    QString text;
    int badLine = 0;
    if (!CsvTable::decode(bytes, &text, &badLine)) {
        *error = QStringLiteral("%1: строка %2: текст не в кодировке UTF-8").arg(path, QString::number(badLine));
        return false;
    }
    // Only the header matters here: the rows below it are the file owner's.
    int pos = 0;
    int line = 1;
    QStringList cells;
    while (pos < text.size()) {
        const QLatin1Char separator = CsvTable::separatorAt(text, pos);
        QString reason;
        if (!CsvTable::readRecord(text, &pos, &line, separator, &cells, &reason)) {
            *error = path + QStringLiteral(": ") + reason;
            return false;
        }
        // Blank records above the header are passed over; the separator kept is that of the
        // header's own record.
        if (!CsvTable::isBlank(cells)) {
            m_header = cells;
            m_separator = separator;
            break;
        }
    }
    return true;
}

bool FleetTable::append(const QStringList &header, const QStringList &row, QString *error)
{
    error->clear();
    if (!m_header.isEmpty() && m_header != header)
        return false;
    const QLatin1Char separator(m_separator.toLatin1());
    // A new file gets the mark, the header and the row. A file with the same header but no final
    // line break gets a break and the row.
    QByteArray bytes;
    if (m_empty)
        bytes += CsvTable::Bom;
    if (!m_endsWithBreak)
        bytes += "\r\n";
    if (m_header.isEmpty())
        bytes += CsvTable::joinRow(header, separator).toUtf8();
    bytes += CsvTable::joinRow(row, separator).toUtf8();

    QFile file(m_path);
    // A short write counts as a failure too, and leaves the notes below unchanged.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("%1: строка не дописана: %2").arg(m_path, file.errorString());
        return false;
    }
    m_header = header;
    m_empty = false;
    m_endsWithBreak = true;
    return true;
}
