#ifndef DESCRIPTIONCHECKER_H
#define DESCRIPTIONCHECKER_H

#include <QList>
#include <QString>

#include "model/configreport.h"

class Device;

// One thing the program would silently accept or fail on, at a line of the description file.
struct Finding
{
    int line = 0;
    bool error = true;
    QString text;
};

// Reads a description file with the program's own reader, which tells what it skips or refuses and
// where each element stands, and reports that and what is wrong in the models it read.
class DescriptionChecker
{
public:
    explicit DescriptionChecker(const QString &path);
    ~DescriptionChecker();
    DescriptionChecker(const DescriptionChecker &) = delete;
    DescriptionChecker &operator=(const DescriptionChecker &) = delete;

    // False when the file cannot be opened at all.
    bool run();
    QList<Finding> findings() const { return m_findings; }
    int modelCount() const { return m_devices.size(); }

private:
    // The parameters named as passwords or PINs that are not kept secret.
    void checkSecrets(Device *device, const ConfigReport::ModelLines &lines);
    void checkModel(Device *device, const ConfigReport::ModelLines &lines);
    void checkFields(Device *device, const ConfigReport::ModelLines &lines);
    void checkAcrossModels();
    void add(int line, bool error, const QString &text);

    QString m_path;
    QList<Device *> m_devices;
    QList<ConfigReport::ModelLines> m_lines;
    QList<Finding> m_findings;
};

#endif // DESCRIPTIONCHECKER_H
