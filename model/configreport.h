#ifndef CONFIGREPORT_H
#define CONFIGREPORT_H

#include <memory>

#include <QList>
#include <QMap>
#include <QString>

class Device;
class QXmlStreamReader;

// What the description reader skipped or refused, each with its line, and where the models it read stand
// in the file. Filled only by a reader handed one (the checker): the program's reading pays nothing for it.
class ConfigReport
{
public:
    struct Problem
    {
        int line = 0;
        bool error = true;   // false: a warning, the reading goes on as the file means
        QString text;
    };

    // Where one device element stands: its start tag, the start tag of the parametr element behind each
    // parameter (in model order) and of each tab (by the tab's title, as the model keys its tabs).
    struct ModelLines
    {
        int line = 0;
        QList<int> parametrLines;
        QMap<QString, int> tabLines;
    };

    ConfigReport();
    ~ConfigReport();
    ConfigReport(const ConfigReport &) = delete;
    ConfigReport &operator=(const ConfigReport &) = delete;

    bool hasError() const;
    // The reader's reason of its error, without the full stop Qt ends it with.
    static QString reason(const QXmlStreamReader &xml);

    QList<Problem> problems;
    // One per device element begun, in file order; a refused model's is the last.
    QList<ModelLines> models;
    // What was read of a refused model before its refusal; null when none was refused.
    std::unique_ptr<Device> refused;
};

#endif // CONFIGREPORT_H
