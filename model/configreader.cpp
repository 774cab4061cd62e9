#include "configreader.h"

#include <QDebug>
#include <QFile>
#include <QScopedPointer>
#include <QXmlStreamReader>

#include "device.h"
#include "ruleattributes.h"

namespace {

// Hexadecimal or decimal attribute; ok tells whether it was there and a number.
int intAttribute(const QXmlStreamAttributes &attributes, const QString &name, int base, bool *ok)
{
    if (!attributes.hasAttribute(name)) {
        *ok = false;
        return 0;
    }
    return attributes.value(name).toInt(ok, base);
}

int intAttribute(const QXmlStreamAttributes &attributes, const QString &name, int base, int fallback)
{
    bool ok = false;
    const int value = intAttribute(attributes, name, base, &ok);
    return ok ? value : fallback;
}

// Everything read inside one device element that is not yet handed to the model.
struct DeviceState
{
    int tabCount = 0;
    QString tabKey;
    QList<ParametrGroup *> pendingGroups;
    ParametrGroup *openGroup = nullptr;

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

    ~DeviceState()
    {
        // Groups not handed to a tab belong to nobody.
        qDeleteAll(pendingGroups);
        delete openGroup;
    }
};

const QString tabKeyFormat = QStringLiteral("%1. %2;%3");

// Hands groups to the tab of key; groups the tab held before would belong to nobody.
void setTabGroups(Device *device, const QString &key, const QList<ParametrGroup *> &groups)
{
    qDeleteAll(device->tabs().value(key.section(QLatin1Char(';'), 0, 0)));
    device->setTabGroups(key, groups);
}

} // namespace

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
    title = QStringLiteral("Setup Device");
    QXmlStreamReader xml(file);
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("devices")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (attributes.hasAttribute(QLatin1String("name")))
                title = attributes.value(QLatin1String("name")).toString();
            helpUrl = attributes.value(QLatin1String("help_url")).toString();
        } else if (xml.name() == QLatin1String("device")) {
            Device *device = readDevice(xml);
            if (!device)
                return false;
            devices.append(device);
        }
    }
    // An XML error outside every device ends the reading with what was read so far.
    return true;
}

Device *ConfigReader::readDevice(QXmlStreamReader &xml)
{
    const QXmlStreamAttributes deviceAttributes = xml.attributes();
    if (!deviceAttributes.hasAttribute(QLatin1String("id"))
            || !deviceAttributes.hasAttribute(QLatin1String("name"))
            || !deviceAttributes.hasAttribute(QLatin1String("chip")))
        return nullptr;

    QScopedPointer<Device> device(new Device(nullptr,
            deviceAttributes.value(QLatin1String("id")).toString(),
            deviceAttributes.value(QLatin1String("name")).toString(),
            intAttribute(deviceAttributes, QStringLiteral("base_offset"), 16, 0),
            intAttribute(deviceAttributes, QStringLiteral("vid"), 16, 0),
            intAttribute(deviceAttributes, QStringLiteral("pid"), 16, 0),
            deviceAttributes.value(QLatin1String("chip")).toString()));
    device->setHelpUrl(deviceAttributes.value(QLatin1String("help_url")).toString());

    DeviceState state;
    xml.readNext();
    for (;; xml.readNext()) {
        // No end of device will come after an error or an early end of the document.
        if (xml.hasError() || xml.atEnd())
            return nullptr;

        if (xml.isEndElement() && xml.name() == QLatin1String("device"))
            break;

        if (xml.isStartElement() && xml.name() == QLatin1String("help")
                && !state.tabKey.isEmpty() && !state.openGroup) {
            const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml.hasError())
                return nullptr;
            device->setTabHelp(state.tabKey, text);
        }

        if (xml.isStartElement() && xml.name() == QLatin1String("tab")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!attributes.hasAttribute(QLatin1String("name"))
                    || !attributes.hasAttribute(QLatin1String("sysname")))
                return nullptr;
            ++state.tabCount;
            state.tabKey = tabKeyFormat.arg(QString::number(state.tabCount),
                                            attributes.value(QLatin1String("name")).toString(),
                                            attributes.value(QLatin1String("sysname")).toString());
            if (!m_quiet)
                qDebug() << "Начало описания \"Таба\": " << state.tabKey;
        }

        if (xml.isEndElement() && xml.name() == QLatin1String("tab")) {
            if (!m_quiet)
                qDebug() << "Завершение описания \"Таба\"";
            setTabGroups(device.data(), state.tabKey, state.pendingGroups);
            state.pendingGroups.clear();
            state.tabKey.clear();
        }

        if (xml.isStartElement() && xml.name() == QLatin1String("grp")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!attributes.hasAttribute(QLatin1String("name"))
                    || !attributes.hasAttribute(QLatin1String("sysname")))
                return nullptr;
            const QString name = attributes.value(QLatin1String("name")).toString();
            const QString sysname = attributes.value(QLatin1String("sysname")).toString();
            // A group still open is dropped; the parameters that end from now on go to the new one.
            delete state.openGroup;
            state.openGroup = new ParametrGroup(name);
            state.openGroup->setSysname(sysname);
            if (!m_quiet)
                qDebug() << "Начало описания \"Группы параметров\": " << name << ":" << sysname;
        }

        if (xml.isEndElement() && xml.name() == QLatin1String("grp")) {
            if (!m_quiet)
                qDebug() << "Завершение описания \"Группы параметров\"";
            if (state.openGroup)
                state.pendingGroups.append(state.openGroup);
            state.openGroup = nullptr;
        }

        if (xml.isStartElement() && xml.name() == QLatin1String("parametr")) {
            // The outer end would add the inner field again, without its read-only mark.
            if (state.inParametr) {
                xml.raiseError(QStringLiteral("parametr inside parametr"));
                return nullptr;
            }
            state.inParametr = true;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!attributes.hasAttribute(QLatin1String("name")))
                return nullptr;
            state.name = attributes.value(QLatin1String("name")).toString();
            bool ok = false;
            state.offset = intAttribute(attributes, QStringLiteral("offset"), 16, &ok);
            if (!ok)
                return nullptr;
            state.readOnly = intAttribute(attributes, QStringLiteral("readonly"), 10, 0);
            state.len = intAttribute(attributes, QStringLiteral("len"), 16, &ok);
            if (!ok)
                return nullptr;
            // A bad rule is left out here; the checker reports it.
            state.rules = RuleAttributes::read(attributes);
        }

        if (xml.isStartElement() && xml.name() == QLatin1String("default"))
            state.defaultText = xml.readElementText(QXmlStreamReader::SkipChildElements);

        if (xml.isStartElement() && xml.name() == QLatin1String("description")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            state.toolTip = attributes.value(QLatin1String("short")).toString();
            state.toolTipDuration = intAttribute(attributes, QStringLiteral("duration"), 10, -1);
            state.description = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml.hasError())
                return nullptr;
        }

        if (xml.isEndElement() && xml.name() == QLatin1String("parametr")) {
            state.inParametr = false;
            Parametr *parametr = device->addParametr(state.name, state.offset, state.len,
                                                     state.defaultText, state.description,
                                                     state.toolTip, state.toolTipDuration,
                                                     state.readOnly != 0);
            // A parameter without rules is spared the copy: pages of thousands are read often.
            if (!RuleAttributes::isPlain(state.rules))
                parametr->setRules(state.rules);
            state.rules = ValueRules();
            state.defaultText.clear();
            state.description.clear();
            state.toolTip.clear();
            if (state.openGroup)
                state.openGroup->addParametr(parametr);
            state.toolTipDuration = -1;
            state.readOnly = 0;
        }
    }

    if (state.tabCount == 0) {
        const QString key = tabKeyFormat.arg(QString::number(1), QStringLiteral("Основные параметры"),
                                             QStringLiteral("main"));
        if (state.pendingGroups.isEmpty()) {
            auto *group = new ParametrGroup(QString());
            group->setSysname(QStringLiteral("default"));
            for (Parametr *parametr : device->parametrs())
                group->addParametr(parametr);
            state.pendingGroups.append(group);
        }
        setTabGroups(device.data(), key, state.pendingGroups);
        state.pendingGroups.clear();
    }
    // Groups closed after the last tab end belong to no tab; the state drops them.
    return device.take();
}
