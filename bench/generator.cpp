/*
 * Streams a made-up XML description of device models to a file in one pass: nested loops open each
 * device, tab and group, and a helper writes one parameter at a time. Names, offsets and lengths
 * are computed from the running indices, so equal arguments give equal files. Elements close in
 * the reverse order of opening, so a branch that opens one needs a matching end under the same
 * condition.
 */
#include "generator.h"

#include <QFile>
#include <QXmlStreamWriter>

namespace {

// Adds no prefix and no padding: 10 becomes "A" and 0x2F00 becomes "2F00".
QString hex(int value)
{
    return QString::number(value, 16).toUpper();
}

void writeParametr(QXmlStreamWriter &xml, int model, int index)
{
    xml.writeStartElement(QStringLiteral("parametr"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Параметр %1").arg(index + 1));
    // Offsets step by 3 and wrap below 2000, while lengths cycle from 3 to 15, so neighbours may
    // overlap. Index 5 gives offset F and length 8; index 667 wraps to offset 1.
    xml.writeAttribute(QStringLiteral("offset"), hex((index * 3) % 2000));
    xml.writeAttribute(QStringLiteral("len"), hex(3 + index % 13));
    // Indices 0, 17, 34 and so on are read-only; the others leave the attribute out.
    if (index % 17 == 0)
        xml.writeAttribute(QStringLiteral("readonly"), QStringLiteral("1"));
    xml.writeTextElement(QStringLiteral("default"), QStringLiteral("значение %1-%2").arg(model).arg(index));
    xml.writeStartElement(QStringLiteral("description"));
    xml.writeAttribute(QStringLiteral("short"), QStringLiteral("Подсказка к параметру %1").arg(index + 1));
    xml.writeAttribute(QStringLiteral("duration"), QStringLiteral("4000"));
    xml.writeCharacters(QStringLiteral("Описание параметра %1 модели %2: что он задаёт и в каких пределах.")
                                .arg(index + 1).arg(model + 1));
    xml.writeEndElement();
    xml.writeEndElement();
}

} // namespace

bool writeDescription(const QString &path, int models, int parametrs, int tabs, int groups)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("devices"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Большое описание"));
    // The lower bound of 1 keeps the divisions below from dividing by zero when tabs is 0. With
    // 120 parameters, 4 tabs and 12 groups, each tab gets 3 groups of 10.
    const int tabCount = qMax(1, tabs);
    const int groupsPerTab = qMax(1, groups / tabCount);
    const int perGroup = qMax(1, parametrs / (tabCount * groupsPerTab));
    for (int model = 0; model < models; ++model) {
        xml.writeStartElement(QStringLiteral("device"));
        xml.writeAttribute(QStringLiteral("id"), QStringLiteral("M%1").arg(model, 4, 10, QLatin1Char('0')));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Модель %1").arg(model + 1));
        xml.writeAttribute(QStringLiteral("chip"), QStringLiteral("atxmega32a4u"));
        xml.writeAttribute(QStringLiteral("base_offset"), QStringLiteral("10"));
        xml.writeAttribute(QStringLiteral("vid"), QStringLiteral("3EB"));
        // Product ids run from 2F00 to 2FFF and then repeat, so model 256 shares its id with model
        // 0.
        xml.writeAttribute(QStringLiteral("pid"), hex(0x2F00 + model % 256));
        // Counts on across the tabs and groups of one model, and starts again at 0 for the next.
        int index = 0;
        for (int tab = 0; tab < tabCount; ++tab) {
            // With tabs 0 the loop still runs once, but the groups go straight under the device.
            if (tabs > 0) {
                xml.writeStartElement(QStringLiteral("tab"));
                xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Вкладка %1").arg(tab + 1));
                xml.writeAttribute(QStringLiteral("sysname"), QStringLiteral("tab%1").arg(tab + 1));
                // The writer escapes the angle brackets, so the help is stored as text and not as
                // a child element.
                xml.writeTextElement(QStringLiteral("help"), QStringLiteral("<p>Справка вкладки %1</p>").arg(tab + 1));
            }
            for (int group = 0; group < groupsPerTab; ++group) {
                xml.writeStartElement(QStringLiteral("grp"));
                xml.writeAttribute(QStringLiteral("name"), QStringLiteral("Группа %1").arg(tab * groupsPerTab + group + 1));
                xml.writeAttribute(QStringLiteral("sysname"), QStringLiteral("g%1").arg(tab * groupsPerTab + group + 1));
                // The index check matters when there are more groups than parameters: 2 parameters
                // in 4 groups leave the last two empty.
                for (int i = 0; i < perGroup && index < parametrs; ++i)
                    writeParametr(xml, model, index++);
                xml.writeEndElement();
            }
            if (tabs > 0)
                xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // Errors do not stop the loops; they are looked at only here.
    return !xml.hasError() && file.error() == QFileDevice::NoError;
}
