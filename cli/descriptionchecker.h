#ifndef DESCRIPTIONCHECKER_H
#define DESCRIPTIONCHECKER_H

#include <QList>
#include <QMap>
#include <QString>

class Device;

// One thing the program would silently accept or fail on, at a line of the description file.
struct Finding
{
    int line = 0;
    bool error = true;
    QString text;
};

// Reads a description file with the program's own reader and reports what is wrong in it;
// a light second pass over the XML supplies the line numbers and the reasons of a failure.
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
    // Where the elements of one device element stand in the file.
    struct DeviceLines
    {
        int line = 0;
        // Start line of the parametr element that supplies each parameter, in model order.
        QList<int> parametrLines;
        QMap<QString, int> tabLines;
    };

    bool scan();
    bool scanDevice(class QXmlStreamReader &xml, int line);
    // The value rules of the parametr element at line: those the program leaves out, a secret not marked.
    void checkRules(int line, const class QXmlStreamAttributes &attributes);
    void checkModel(Device *device, const DeviceLines &lines);
    void checkFields(Device *device, const DeviceLines &lines);
    void checkAcrossModels();
    void add(int line, bool error, const QString &text);

    QString m_path;
    QList<Device *> m_devices;
    QList<DeviceLines> m_lines;
    QList<Finding> m_findings;
};

#endif // DESCRIPTIONCHECKER_H
