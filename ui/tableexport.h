#ifndef TABLEEXPORT_H
#define TABLEEXPORT_H

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// Rows saved for a spreadsheet: UTF-8 with its mark, cells split by the separator the settings name
// (';', as a Russian spreadsheet expects, unless ',' is set).
class TableExport
{
public:
    static QLatin1Char separator();
    // Writes the header and rows to path whole, or not at all; false with the reason.
    static bool save(const QString &path, const QStringList &header, const QList<QStringList> &rows, QString *error);
    // Asks where to save, proposing name in the folder last used; empty when the user cancelled.
    static QString askPath(QWidget *parent, const QString &title, const QString &name);
};

#endif // TABLEEXPORT_H
