/*
 * Walks the description XML token by token: a devices element sets the title and the help address,
 * and a device element is handed to a DeviceReader, which moves the same stream on to that
 * element's end. The overload taking a path opens the file and passes it on.
 */
#include "configreader.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

#include "configreport.h"
#include "device.h"
#include "devicereader.h"

ConfigReader::ConfigReader(QObject *parent)
    : QObject(parent)
{
}

bool ConfigReader::read(const QString &path, QList<Device *> &devices, QString &title, QString &helpUrl)
{
    if (!m_quiet)
        qDebug() << "Использую конфигурационный файл: " << path;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const bool result = read(&file, devices, title, helpUrl);
    file.close();
    return result;
}

bool ConfigReader::read(QIODevice *file, QList<Device *> &devices, QString &title, QString &helpUrl)
{
    // Set before parsing, so a file whose devices element has no name still gets a title.
    title = QStringLiteral("Setup Device");
    QXmlStreamReader xml(file);
    int start = 1;
    while (!xml.atEnd() && !xml.hasError()) {
        if (m_report)
            start = int(xml.lineNumber());   // the previous token ends where this one starts
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("devices")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.hasAttribute(QLatin1String("name")))
                title = attributes.value(QLatin1String("name")).toString();
            helpUrl = attributes.value(QLatin1String("help_url")).toString();
        } else if (xml.name() == QLatin1String("device")) {
            // A refused model ends the whole reading with false; the models appended before it
            // stay in devices and remain the caller's to free.
            Device *device = DeviceReader(xml, m_quiet, m_report).read(start);
            if (!device)
                return false;
            devices.append(device);
        }
    }
    // An XML error outside every device ends the reading with what was read so far.
    if (m_report && xml.hasError())
        m_report->problems.append({int(xml.lineNumber()), true,
                                   QStringLiteral("XML error: %1; the program stops reading here and ignores the "
                                                  "rest of the file").arg(ConfigReport::reason(xml))});
    return true;
}
