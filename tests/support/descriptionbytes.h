#ifndef DESCRIPTIONBYTES_H
#define DESCRIPTIONBYTES_H

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>

#include "model/configreader.h"
#include "model/configreport.h"
#include "model/device.h"

// Reads a description file held in memory, opened as the program opens one on disk; the caller
// takes the models; report, if given, gets what the reader skips or refuses. Header only, for the fuzz targets too.
inline QList<Device *> readDescription(const QByteArray &bytes, bool *result, ConfigReport *report = nullptr)
{
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    QList<Device *> devices;
    QString title;
    QString helpUrl;
    ConfigReader reader;
    reader.setReport(report);
    *result = reader.read(&file, devices, title, helpUrl);
    return devices;
}

#endif // DESCRIPTIONBYTES_H
