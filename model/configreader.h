#ifndef CONFIGREADER_H
#define CONFIGREADER_H

#include <QList>
#include <QObject>
#include <QString>

class ConfigReport;
class Device;
class QIODevice;

// Reads the description file into models. The caller takes the models it is handed.
class ConfigReader : public QObject
{
    Q_OBJECT
public:
    explicit ConfigReader(QObject *parent = nullptr);

    // Reads the file at path; appends the models read to devices and sets title and helpUrl
    // as the devices elements say. Returns false when the file cannot be read or a model fails.
    bool read(const QString &path, QList<Device *> &devices, QString &title, QString &helpUrl);
    // The same on a device opened for reading, without the log line of the path.
    bool read(QIODevice *file, QList<Device *> &devices, QString &title, QString &helpUrl);
    // Nothing of the file goes to the log: for readers that read it again and again.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    // What the reading skips or refuses, and where the models stand, goes to report (not owned); none by default.
    void setReport(ConfigReport *report) { m_report = report; }

private:
    bool m_quiet = false;
    ConfigReport *m_report = nullptr;
};

#endif // CONFIGREADER_H
