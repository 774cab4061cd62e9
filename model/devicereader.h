#ifndef DEVICEREADER_H
#define DEVICEREADER_H

#include <QList>
#include <QScopedPointer>
#include <QString>

#include "configreport.h"
#include "parametr.h"

class Device;
class ParametrGroup;
class QXmlStreamAttribute;
class QXmlStreamAttributes;
class QXmlStreamReader;

// Reads one device element of the description file into a model: its tabs, groups and parameters.
// With a report, it tells what it skips or refuses and where each element stands.
class DeviceReader
{
public:
    DeviceReader(QXmlStreamReader &xml, bool quiet, ConfigReport *report);
    ~DeviceReader();
    DeviceReader(const DeviceReader &) = delete;
    DeviceReader &operator=(const DeviceReader &) = delete;

    // Reads the device element the reader stands on, its start tag at line; the model, or null when it fails.
    Device *read(int line);

private:
    bool readStart(int line);
    bool readEnd();
    bool startTab(int line);
    void endTab();
    bool readHelp();
    bool startGroup(int line);
    void endGroup();
    bool startParametr(int line);
    bool readField(int line, QLatin1String name, const QXmlStreamAttribute *attribute, int *value);
    void readRules(int line, const QXmlStreamAttributes &attributes);
    bool readDescription();
    void endParametr();
    void addDefaultTab();
    // Hands the groups read so far to the tab of key; groups the tab held before would belong to nobody.
    void setTabGroups(const QString &key);
    QString xmlErrorText() const;
    QString textErrorText(const QString &element) const;
    // Reports a refusal at line; always false, for the caller to return.
    bool refuse(int line, const QString &text);
    // Reports something read otherwise than the file seems to mean.
    void noteError(int line, const QString &text);

    QXmlStreamReader &xml;
    const bool quiet;
    ConfigReport *const report;
    ConfigReport::ModelLines *lines = nullptr;
    QScopedPointer<Device> device;

    int tabCount = 0;
    QString tabKey;
    QList<ParametrGroup *> pendingGroups;
    ParametrGroup *openGroup = nullptr;
    int deviceLine = 0;
    // Start lines of the open elements, kept only for the report.
    int tabLine = 0;
    int groupLine = 0;
    int parametrLine = 0;

    // The parametr element being read.
    bool inParametr = false;
    QString name;
    int offset = 0;
    int len = 0;
    int readOnly = 0;
    QString defaultText;
    QString description;
    QString toolTip;
    int toolTipDuration = -1;
    ValueRules rules;
};

#endif // DEVICEREADER_H
