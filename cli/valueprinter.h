#ifndef VALUEPRINTER_H
#define VALUEPRINTER_H

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

#include "parametrrows.h"

class Device;
class ModelCatalog;
class Parametr;
class QTextStream;

// Values as the commands print them, secrets as *** unless shown on request.
class ValuePrinter
{
public:
    ValuePrinter(QTextStream &out, bool showSecrets);

    // A text as a JSON string, so that empty values and odd characters read unambiguously.
    static QString quoted(const QString &text);
    // A value of parametr as the JSON output shows it.
    QString jsonValue(const Parametr *parametr, const QString &value) const;
    // The same quoted for the text output; a hidden secret stays unquoted.
    QString textValue(const Parametr *parametr, const QString &value) const;
    QJsonArray changesJson(const QList<ValueChange> &changes) const;
    QJsonArray valuesJson(Device *device) const;
    // Every value under its tab and group, read-only and invalid ones marked.
    void printValues(Device *device);
    void printDifferences(const QList<ValueChange> &changes);
    // The modem's model id and read-only values.
    QString modemLine(Device *modem) const;
    // A modem of the bus by its id and read-only values as its image holds them.
    QString modemLine(const ModelCatalog &catalog, const QByteArray &image) const;

private:
    // The tab and group of the row printed last.
    struct Headings
    {
        QString tab;
        QString group;
        bool first = true;
    };
    // The tab's and group's captions above row, where they differ from the last row's.
    void printHeadings(const ParametrRow &row, Headings &last);

    QTextStream &out;
    const bool showSecrets;
};

#endif // VALUEPRINTER_H
