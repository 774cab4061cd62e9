/*
 * Tells errors from warnings among the noted problems and trims Qt's error text.
 */
#include "configreport.h"

#include <algorithm>

#include <QXmlStreamReader>

#include "device.h"

ConfigReport::ConfigReport() = default;

// Defined here, where Device is complete, because destroying the unique_ptr must delete one.
ConfigReport::~ConfigReport() = default;

bool ConfigReport::hasError() const
{
    return std::any_of(problems.cbegin(), problems.cend(), [](const Problem &p) { return p.error; });
}

QString ConfigReport::reason(const QXmlStreamReader &xml)
{
    QString text = xml.errorString();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}
