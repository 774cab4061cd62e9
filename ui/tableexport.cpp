/*
 * Exports a table in two independent steps: a dialog picks and returns a path without writing, and
 * the writer builds the full text in memory before touching the disk.
 */
#include "tableexport.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>

#include "files/csvtable.h"
#include "files/settingsstore.h"
#include "ui/stationfolder.h"

QLatin1Char TableExport::separator()
{
    return SettingsStore::instance()->exportSeparator();
}

bool TableExport::save(const QString &path, const QStringList &header, const QList<QStringList> &rows, QString *error)
{
    // Read once, so the header and rows share one separator.
    const QLatin1Char by = separator();
    QString text = CsvTable::joinRow(header, by);
    for (const QStringList &cells : rows)
        text += CsvTable::joinRow(cells, by);
    // Writes go to a temporary file that replaces path only on commit; the early return discards
    // it, leaving an existing file intact.
    QSaveFile file(path);
    const QByteArray bytes = CsvTable::Bom + text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

QString TableExport::askPath(QWidget *parent, const QString &title, const QString &name)
{
    const QString chosen = QFileDialog::getSaveFileName(parent, title, QDir(StationFolder::last()).filePath(name),
                                                        QObject::tr("Таблицы CSV (*.csv)"));
    // A cancelled dialog must not change the remembered folder.
    if (!chosen.isEmpty())
        StationFolder::remember(chosen);
    return chosen;
}
