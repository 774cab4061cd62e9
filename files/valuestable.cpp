/*
 * Reads a CSV table of parameter values, checks it against a device model and puts single rows
 * into a device. read() comes first and fills the header, the rows, their line numbers and an id
 * hashed from the content. bind() then matches the header to the model's parameters, takes a
 * read-only one as the key column and indexes its values, on which keyName, keyColumn, findRow and
 * apply rely. read() stops at its first error, while bind() goes on and collects problems for the
 * whole table.
 */
#include "valuestable.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "csvtable.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// The first parameter of the model named so, as the window shows it; null when none.
Parametr *parametrNamed(const Device *model, const QString &name)
{
    for (Parametr *parametr : model->parametrs()) {
        if (parametr->name() == name)
            return parametr;
    }
    return nullptr;
}

} // namespace

bool ValuesTable::read(const QString &path, QString *error)
{
    *this = ValuesTable();
    // The reset above keeps a failed read from leaving rows or keys of an earlier file; the path
    // is set after it, as the reset would wipe it.
    m_path = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: файл не открывается: %2").arg(path, file.errorString());
        return false;
    }
    QString text;
    int badLine = 0;
    if (!CsvTable::decode(file.readAll(), &text, &badLine)) {
        *error = QStringLiteral("%1: строка %2: текст не в кодировке UTF-8; сохраните таблицу как CSV в UTF-8")
                         .arg(path, QString::number(badLine));
        return false;
    }
    int pos = 0;
    int line = 1;
    QStringList cells;
    bool headed = false;
    while (pos < text.size()) {
        // The separator is looked for again at each record until the header is found, so blank
        // lines ahead of the header do not settle it.
        if (!headed)
            m_separator = CsvTable::separatorAt(text, pos);
        const int first = line;
        QString reason;
        if (!CsvTable::readRecord(text, &pos, &line, QLatin1Char(m_separator.toLatin1()), &cells, &reason)) {
            *error = path + QStringLiteral(": ") + reason;
            return false;
        }
        if (CsvTable::isBlank(cells))
            continue;
        if (!headed) {
            m_header = cells;
            headed = true;
        } else {
            // Rows and line numbers are appended together, so one index serves both lists.
            m_rows.append(cells);
            m_lines.append(first);
        }
    }
    if (!headed) {
        *error = QStringLiteral("%1: нет строки заголовка с названиями параметров").arg(path);
        return false;
    }
    // The cells as one text that tells them apart, whatever the file's separator, quotes or blank lines.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The header counts too, so renamed or reordered columns give another id; the path does not,
    // so a copy of the table under another name keeps its id.
    hash.addData(CsvTable::joinRow(m_header).toUtf8());
    for (const QStringList &row : qAsConst(m_rows))
        hash.addData(CsvTable::joinRow(row).toUtf8());
    m_batchId = QString::fromLatin1(hash.result().toHex());
    return true;
}

QStringList ValuesTable::rowDigests() const
{
    // Half of SHA-256: a row is only ever compared with the row in its own place, and a million rows' digests
    // take half the journal's room.
    const int digestBytes = 16;
    const auto digest = [](const QStringList &cells) {
        return QString::fromLatin1(QCryptographicHash::hash(CsvTable::joinRow(cells).toUtf8(), QCryptographicHash::Sha256)
                                           .left(digestBytes)
                                           .toHex());
    };
    QStringList digests;
    digests.reserve(m_rows.size() + 1);
    // The header's digest takes place 0, so the row at index 0 has its digest at 1 and a table of
    // 3 rows gives 4 digests. Each is 32 hex digits, two for every byte kept.
    digests << digest(m_header);
    for (const QStringList &row : m_rows)
        digests << digest(row);
    return digests;
}

QString ValuesTable::fileName() const
{
    return QFileInfo(m_path).fileName();
}

QStringList ValuesTable::header() const
{
    return m_header;
}

int ValuesTable::rowCount() const
{
    return m_rows.size();
}

QStringList ValuesTable::row(int index) const
{
    // An index out of range gives an empty list here and so a row of empty cells. The result is as
    // wide as the header: with 3 columns, a row of 2 cells gains an empty one and a row of 5 loses
    // its last two.
    QStringList cells = m_rows.value(index);
    while (cells.size() < m_header.size())
        cells.append(QString());
    return cells.mid(0, m_header.size());
}

int ValuesTable::cellCount(int index) const
{
    // The count as read, before row() pads or cuts, so a row of the wrong width can still be told.
    return m_rows.value(index).size();
}

int ValuesTable::lineOf(int index) const
{
    return m_lines.value(index, -1);
}

QStringList ValuesTable::bind(const Device *model)
{
    // The results of an earlier bind are dropped, so the same table can be bound to another model.
    m_keyColumn = -1;
    m_keys.clear();
    QStringList problems;
    // The column of each parameter named in the header, the first of a name twice.
    QList<const Parametr *> columns;
    QSet<QString> seen;
    for (int column = 0; column < m_header.size(); ++column) {
        const QString &name = m_header.at(column);
        // Stays null for a nameless, repeated or unknown column. The null is appended all the
        // same, to keep the indexes of columns equal to those of the header.
        const Parametr *parametr = nullptr;
        if (name.isEmpty()) {
            problems.append(QStringLiteral("столбец %1 без названия").arg(column + 1));
        } else if (seen.contains(name)) {
            problems.append(QStringLiteral("столбец «%1» встречается дважды").arg(name));
        } else if (!(parametr = parametrNamed(model, name))) {
            problems.append(QStringLiteral("столбец «%1»: у модели %2 нет такого параметра").arg(name, model->id()));
        } else if (parametr->isReadOnly()) {
            // The first read-only column becomes the key. A second one is reported, yet its cells
            // are still checked below like ordinary values.
            if (m_keyColumn < 0)
                m_keyColumn = column;
            else
                problems.append(QStringLiteral("два ключевых столбца, «%1» и «%2»: ключом служит один параметр "
                                               "только для чтения")
                                        .arg(m_header.at(m_keyColumn), name));
        }
        seen.insert(name);
        columns.append(parametr);
    }

    for (int index = 0; index < m_rows.size(); ++index) {
        // Problems number the data rows from 1, not the lines of the file, so this can differ from
        // lineOf.
        const int number = index + 1;
        const QStringList &cells = m_rows.at(index);
        if (cells.size() != m_header.size()) {
            problems.append(QStringLiteral("строка %1: ячеек %2, а столбцов в заголовке %3")
                                    .arg(number)
                                    .arg(cells.size())
                                    .arg(m_header.size()));
            // Cells of a row with the wrong width cannot be matched to columns with certainty, and
            // a longer row would run past the end of columns. Its key is not indexed either, so
            // findRow does not return it.
            continue;
        }
        for (int column = 0; column < cells.size(); ++column) {
            const Parametr *parametr = columns.at(column);
            if (!parametr)
                continue;
            const QString &value = cells.at(column);
            const QString where = QStringLiteral("строка %1, %2: ").arg(QString::number(number), parametr->name());
            if (column == m_keyColumn) {
                if (value.isEmpty()) {
                    problems.append(where + QStringLiteral("пустое значение ключа"));
                    continue;
                }
                // Keys are compared as exact text and the first row keeps the key. If rows 1 and 4
                // share one, m_keys holds index 0 and the problem of row 4 names row 1.
                const int earlier = m_keys.value(value, -1);
                if (earlier >= 0) {
                    // For a secret parameter the message names the earlier row alone, which keeps
                    // the key's value out of the text.
                    problems.append(where
                                    + (parametr->isSecret() ? QStringLiteral("тот же ключ, что в строке %1").arg(earlier + 1)
                                                            : QStringLiteral("ключ «%1» уже есть в строке %2")
                                                                      .arg(value, QString::number(earlier + 1))));
                    continue;
                }
                // Indexed before the value itself is checked, so a repeat of an invalid key is
                // still reported as a repeat.
                m_keys.insert(value, index);
            }
            const QString reason = parametr->invalidReason(value);
            if (!reason.isEmpty())
                problems.append(where + reason);
        }
    }
    return problems;
}

QString ValuesTable::keyName() const
{
    return m_keyColumn < 0 ? QString() : m_header.at(m_keyColumn);
}

int ValuesTable::keyColumn() const
{
    return m_keyColumn;
}

int ValuesTable::findRow(const QString &key) const
{
    return m_keys.value(key, -1);
}

void ValuesTable::apply(int index, Device *device) const
{
    // row() gives one cell for each header column, so the header lookup below stays in range; a
    // cell missing from the file is set as an empty value.
    const QStringList cells = row(index);
    for (int column = 0; column < cells.size(); ++column) {
        if (column == m_keyColumn)
            continue;
        // Looked up by name in the device given, which may be another object than the model passed
        // to bind(); a name it lacks is skipped without notice.
        Parametr *parametr = parametrNamed(device, m_header.at(column));
        if (parametr && !parametr->isReadOnly())
            parametr->setValue(cells.at(column));
    }
}
