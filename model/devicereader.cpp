/*
 * Builds one Device from a device element, pulling tokens from a stream shared with the caller.
 * read() sends start tags to readStart() and end tags to readEnd(); a parameter's values gather in
 * members until its end tag adds it to the model and to the open group. Closed groups wait in
 * pendingGroups until a tab ends and takes them. Any failure goes through refuse(), whose false
 * travels back up to read(), which then returns null. With a report set, problems and line numbers
 * are recorded along the way.
 */
#include "devicereader.h"

#include <algorithm>
#include <iterator>

#include <QCoreApplication>
#include <QDebug>
#include <QXmlStreamReader>

#include "device.h"
#include "ruleattributes.h"

namespace {

// Number, name and sysname: a second tab "Radio" with the sysname "radio" gets the key "2.
// Radio;radio".
const QString tabKeyFormat = QStringLiteral("%1. %2;%3");
const QString RefusesFile = QStringLiteral("the program refuses the whole description file");
const QString ReadAsText = QStringLiteral("the program drops the type and takes the value as text");

// Plain digits are read here, the rest (signs, spaces, a 0x, overflow) as QStringRef::toInt() reads it:
// a description holds hundreds of thousands of these numbers.
int toInt(const QStringRef &text, int base, bool *ok)
{
    const int size = text.size();
    // Seven hex digits reach at most 0xFFFFFFF and nine decimal ones 999999999, so value cannot
    // overflow an int on this path. In base 16 "1F" gives 1, then 1 * 16 + 15 = 31. Empty or
    // longer text goes to Qt's own conversion below.
    if (size > 0 && size <= (base == 16 ? 7 : 9)) {
        const QChar *c = text.unicode();
        int value = 0;
        int i = 0;
        for (; i < size; ++i) {
            const ushort u = c[i].unicode();
            // Setting bit 0x20 turns an ASCII capital into its small letter, so one range check
            // covers both cases.
            const ushort lower = u | 0x20;
            if (u >= '0' && u <= '9')
                value = value * base + (u - '0');
            else if (base == 16 && lower >= 'a' && lower <= 'f')
                value = value * base + (lower - 'a' + 10);
            else
                break;
        }
        if (i == size) {
            *ok = true;
            return value;
        }
    }
    return text.toInt(ok, base);
}

// Hexadecimal or decimal attribute; fallback when it is not there or not a number.
int intAttribute(const QXmlStreamAttributes &attributes, const QString &name, int base, int fallback)
{
    if (!attributes.hasAttribute(name))
        return fallback;
    // Lenient, unlike readField(): an unreadable number silently becomes the fallback and the
    // model is still read.
    bool ok = false;
    const int value = toInt(attributes.value(name), base, &ok);
    return ok ? value : fallback;
}

// The first attribute of each name, null for one not there, in one pass over the element's attributes.
template <int N>
void findAttributes(const QXmlStreamAttributes &attributes, const QLatin1String (&names)[N],
                    const QXmlStreamAttribute *(&found)[N])
{
    // The entries of found point into attributes, so the caller must keep that object alive and
    // unchanged while it uses them. A name given twice keeps its first attribute.
    std::fill(std::begin(found), std::end(found), nullptr);
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringRef name = attribute.qualifiedName();
        for (int i = 0; i < N; ++i) {
            if (!found[i] && name == names[i]) {
                found[i] = &attribute;
                break;
            }
        }
    }
}

// The tab's title, as the model keys its tabs: the key up to its sysname.
QString tabTitle(const QString &key)
{
    // Must cut the key at the same place as Device::tabTitle(), or the lookup in setTabGroups()
    // and the tab lines in the report would miss the model's tabs.
    return key.section(QLatin1Char(';'), 0, 0);
}

QString missingAttribute(const QString &element, const QString &attribute)
{
    return QStringLiteral("%1 without attribute \"%2\": %3").arg(element, attribute, RefusesFile);
}

// The first of names the element lacks; empty when it has them all.
QString missing(const QXmlStreamAttributes &attributes, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (!attributes.hasAttribute(QLatin1String(name)))
            return QLatin1String(name);
    }
    return QString();
}

// A rule the reader leaves out, in the author's words; a warning where the value keeps its type.
ConfigReport::Problem ruleProblem(int line, const QXmlStreamAttributes &attributes,
                                  const RuleAttributes::Problem &problem)
{
    using Problem = RuleAttributes::Problem;
    // The parameter's name is joined to the messages below after their own arg() calls, so a
    // percent sign in the name is not taken for a placeholder.
    const QString where = QStringLiteral("parameter \"%1\": ").arg(attributes.value(QLatin1String("name")));
    const QString type = attributes.value(QLatin1String("type")).toString();
    switch (problem.kind) {
    case Problem::UnknownType:
        return {line, true, where + QStringLiteral("type \"%1\" is none of text, int, bool, list: %2")
                                            .arg(problem.value, ReadAsText)};
    case Problem::NotANumber:
        return {line, true, where + QStringLiteral("%1 \"%2\" is not a decimal integer: %3")
                                            .arg(problem.attribute, problem.value, ReadAsText)};
    case Problem::MinAboveMax:
        return {line, true, where + QStringLiteral("min %1 is above max %2: %3")
                                            .arg(problem.value, attributes.value(QLatin1String("max")), ReadAsText)};
    case Problem::WrongType:
        return {line, false, where + QStringLiteral("\"%1\" does not apply to type %2: the program ignores it")
                                             .arg(problem.attribute, type.isEmpty() ? QStringLiteral("text") : type)};
    case Problem::ListWithoutValues:
        return {line, true, where + QStringLiteral("type list without values (values=\"a|b|c\"): %1").arg(ReadAsText)};
    case Problem::BadPattern:
        return {line, true, where + QStringLiteral("pattern does not compile (%1): the program ignores it")
                                            .arg(problem.value)};
    case Problem::BadSecret:
        return {line, false, where + QStringLiteral("secret is \"%1\", not 1 or 0: the value is not kept secret")
                                             .arg(problem.value)};
    }
    return {line, true, where};
}

} // namespace

DeviceReader::DeviceReader(QXmlStreamReader &xml, bool quiet, ConfigReport *report)
    : xml(xml)
    , quiet(quiet)
    , report(report)
{
}

DeviceReader::~DeviceReader()
{
    // Groups not handed to a tab belong to nobody.
    qDeleteAll(pendingGroups);
    delete openGroup;
}

// Expects the stream to stand on the start tag of a device element and, on success, leaves it on
// the end tag that closed the model. The caller owns the returned model. line is where the start
// tag stands, as used in the report.
Device *DeviceReader::read(int line)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString lacking = missing(attributes, {"id", "name", "chip"});
    // Checked before a model exists: a refusal here leaves no entry in the report's models, and
    // the refused model is null.
    if (!lacking.isEmpty()) {
        refuse(line, missingAttribute(QStringLiteral("device"), lacking));
        return nullptr;
    }
    deviceLine = line;
    device.reset(new Device(nullptr, attributes.value(QLatin1String("id")).toString(),
                            attributes.value(QLatin1String("name")).toString(),
                            intAttribute(attributes, QStringLiteral("base_offset"), 16, 0),
                            intAttribute(attributes, QStringLiteral("vid"), 16, 0),
                            intAttribute(attributes, QStringLiteral("pid"), 16, 0),
                            attributes.value(QLatin1String("chip")).toString()));
    device->setHelpUrl(attributes.value(QLatin1String("help_url")).toString());
    if (report) {
        report->models.append(ConfigReport::ModelLines{line, {}, {}});
        // Points at the entry just appended. A nested device element adds no entry of its own, so
        // this stays the last one until the model is done.
        lines = &report->models.last();
    }

    for (int start = line;;) {
        if (report)
            start = int(xml.lineNumber());   // the previous token ends where this one starts
        xml.readNext();
        // No end of device will come after an error or an early end of the document.
        if (xml.hasError() || xml.atEnd()) {
            refuse(int(xml.lineNumber()), xmlErrorText());
            return nullptr;
        }
        if (xml.isStartElement()) {
            // The problem has already been noted by refuse() at this point, so null is all that is
            // left to return.
            if (!readStart(start))
                return nullptr;
        } else if (xml.isEndElement() && readEnd()) {
            break;
        }
    }
    // Counts tabs begun, so even a tab without groups keeps the default one from being made.
    if (tabCount == 0)
        addDefaultTab();
    // Groups closed after the last tab end belong to no tab; the destructor drops them.
    return device.take();
}

// False when the model fails.
bool DeviceReader::readStart(int line)
{
    // An element not named here is passed over by its tags alone: its children still come through
    // this method, so a parametr inside an unknown wrapper is read as usual.
    const QStringRef element = xml.name();
    if (element == QLatin1String("parametr"))
        return startParametr(line);
    if (element == QLatin1String("default")) {
        // Moves the stream past the end tag, so readEnd() does not see this element. Broken XML
        // inside it is not checked here: the error stays on the stream, and read() refuses the
        // model at its next token.
        defaultText = xml.readElementText(QXmlStreamReader::SkipChildElements);
        return true;
    }
    if (element == QLatin1String("description"))
        return readDescription();
    if (element == QLatin1String("grp"))
        return startGroup(line);
    if (element == QLatin1String("tab"))
        return startTab(line);
    if (element == QLatin1String("help"))
        return readHelp();
    if (element == QLatin1String("device") && report)
        noteError(line, QStringLiteral("device inside the device of line %1: the program reads its content into "
                                        "that model and ends the model at the inner end tag")
                                 .arg(deviceLine));
    return true;
}

// True at the end of the device element.
bool DeviceReader::readEnd()
{
    const QStringRef element = xml.name();
    if (element == QLatin1String("parametr"))
        endParametr();
    else if (element == QLatin1String("grp"))
        endGroup();
    else if (element == QLatin1String("tab"))
        endTab();
    else
        return element == QLatin1String("device");
    return false;
}

bool DeviceReader::startTab(int line)
{
    // A tab is numbered by its order in the file, which keeps the titles of two tabs with the same
    // name apart. Groups that closed before this tag are still pending and go to the tab as well.
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString lacking = missing(attributes, {"name", "sysname"});
    if (!lacking.isEmpty())
        return refuse(line, missingAttribute(QStringLiteral("tab"), lacking));
    if (report && !tabKey.isEmpty())
        noteError(line, QStringLiteral("tab inside the tab of line %1: the outer tab ends at the inner one's end "
                                        "and the groups after it belong to no tab").arg(tabLine));
    ++tabCount;
    tabKey = tabKeyFormat.arg(QString::number(tabCount), attributes.value(QLatin1String("name")).toString(),
                              attributes.value(QLatin1String("sysname")).toString());
    if (report) {
        tabLine = line;
        // Keyed by the title alone, without the sysname, to match the keys of Device::tabs().
        lines->tabLines.insert(tabTitle(tabKey), line);
    }
    if (!quiet)
        qDebug() << "Начало описания \"Таба\": " << tabKey;
    return true;
}

void DeviceReader::endTab()
{
    if (!quiet)
        qDebug() << "Завершение описания \"Таба\"";
    setTabGroups(tabKey);
    // The model owns these groups now. Left in the list, they would also be given to the next tab
    // and deleted by the destructor.
    pendingGroups.clear();
    tabKey.clear();
}

// Help of a tab, outside its groups; other help elements are no one's.
bool DeviceReader::readHelp()
{
    // Returning without reading the text is enough: the loop in read() passes over the characters,
    // and readEnd() ignores the end tag of help.
    if (tabKey.isEmpty() || openGroup)
        return true;
    const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml.hasError())
        return refuse(int(xml.lineNumber()), textErrorText(QStringLiteral("help of a tab")));
    device->setTabHelp(tabKey, text);
    return true;
}

// Opens the group that endParametr() fills from here on. Without a name or a sysname the whole
// model is refused, before any group still open is touched.
bool DeviceReader::startGroup(int line)
{
    const QXmlStreamAttributes attributes = xml.attributes();
    const QString lacking = missing(attributes, {"name", "sysname"});
    if (!lacking.isEmpty())
        return refuse(line, missingAttribute(QStringLiteral("grp"), lacking));
    if (report && openGroup)
        noteError(line, QStringLiteral("grp inside the grp of line %1: the program drops the outer group")
                                 .arg(groupLine));
    groupLine = line;
    const QString groupName = attributes.value(QLatin1String("name")).toString();
    const QString sysname = attributes.value(QLatin1String("sysname")).toString();
    // A group still open is dropped; the parameters that end from now on go to the new one.
    delete openGroup;
    openGroup = new ParametrGroup(groupName);
    openGroup->setSysname(sysname);
    if (!quiet)
        qDebug() << "Начало описания \"Группы параметров\": " << groupName << ":" << sysname;
    return true;
}

void DeviceReader::endGroup()
{
    if (!quiet)
        qDebug() << "Завершение описания \"Группы параметров\"";
    // Null at the outer end tag of nested groups, because the inner end has already handed over
    // the one open group.
    if (openGroup)
        pendingGroups.append(openGroup);
    openGroup = nullptr;
}

// Only starts a parameter: its default and description are child elements that come later, so the
// values wait in members and endParametr() creates the Parametr.
bool DeviceReader::startParametr(int line)
{
    // The outer end would add the inner field again, without its read-only mark.
    if (inParametr) {
        xml.raiseError(QStringLiteral("parametr inside parametr"));
        return refuse(line, QStringLiteral("parametr inside the parametr of line %1: %2").arg(parametrLine).arg(RefusesFile));
    }
    inParametr = true;
    parametrLine = line;
    const QXmlStreamAttributes attributes = xml.attributes();
    // The order matters: found[0] to found[3] below are name, offset, len and readonly.
    static const QLatin1String names[] = {QLatin1String("name"), QLatin1String("offset"), QLatin1String("len"),
                                          QLatin1String("readonly")};
    const QXmlStreamAttribute *found[4];
    findAttributes(attributes, names, found);
    if (!found[0])
        return refuse(line, missingAttribute(QStringLiteral("parametr"), names[0]));
    name = found[0]->value().toString();
    if (!readField(line, names[1], found[1], &offset) || !readField(line, names[2], found[2], &len))
        return false;
    bool ok = false;
    // Any decimal number other than 0 makes the field read-only. When the attribute is absent or
    // unreadable, ok stays or becomes false and the field is writable.
    readOnly = found[3] ? toInt(found[3]->value(), 10, &ok) : 0;
    if (!ok)
        readOnly = 0;
    readRules(line, attributes);
    return true;
}

// Strict, since a field cannot be placed without its offset and length: a missing or unreadable
// one refuses the whole model. The text is hexadecimal even without a prefix, so "10" means 16 and
// "12g" is refused.
bool DeviceReader::readField(int line, QLatin1String name, const QXmlStreamAttribute *attribute, int *value)
{
    if (!attribute)
        return refuse(line, missingAttribute(QStringLiteral("parametr"), name));
    bool ok = false;
    *value = toInt(attribute->value(), 16, &ok);
    if (!ok)
        return refuse(line, QStringLiteral("parametr attribute \"%1\" is \"%2\", not a hexadecimal number: %3")
                                    .arg(name, attribute->value(), RefusesFile));
    return true;
}

// A bad rule is left out; the report tells which.
void DeviceReader::readRules(int line, const QXmlStreamAttributes &attributes)
{
    // Without a report the rules are read without collecting problems; a bad rule is left out
    // either way.
    if (!report) {
        rules = RuleAttributes::read(attributes);
        return;
    }
    QList<RuleAttributes::Problem> problems;
    rules = RuleAttributes::read(attributes, &problems);
    for (const RuleAttributes::Problem &problem : qAsConst(problems))
        report->problems.append(ruleProblem(line, attributes, problem));
}

bool DeviceReader::readDescription()
{
    static const QLatin1String names[] = {QLatin1String("short"), QLatin1String("duration")};
    const QXmlStreamAttribute *found[2];
    // Taken before the text is read, because readElementText() moves the stream on and the tag's
    // attributes are gone afterwards.
    const QXmlStreamAttributes attributes = xml.attributes();
    findAttributes(attributes, names, found);
    toolTip = found[0] ? found[0]->value().toString() : QString();
    bool ok = false;
    // -1 stands for a duration that is absent or not a decimal number.
    toolTipDuration = found[1] ? toInt(found[1]->value(), 10, &ok) : -1;
    if (!ok)
        toolTipDuration = -1;
    // A child element makes this call raise an error, so unescaped markup in a description refuses
    // the model instead of losing part of the text.
    description = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml.hasError())
        return refuse(int(xml.lineNumber()), textErrorText(QStringLiteral("description")));
    return true;
}

void DeviceReader::endParametr()
{
    inParametr = false;
    // The parameter joins the model first and a group second, so one that ends outside every group
    // still exists in the model.
    Parametr *parametr = device->addParametr(name, offset, len, defaultText, description, toolTip,
                                             toolTipDuration, readOnly != 0);
    // A parameter without rules is spared the copy: pages of thousands are read often.
    if (!RuleAttributes::isPlain(rules))
        parametr->setRules(rules);
    if (openGroup)
        openGroup->addParametr(parametr);
    // Appended together with the parameter, so entry i of parametrLines belongs to entry i of the
    // model's parameters, also in a model refused later.
    if (report)
        lines->parametrLines.append(parametrLine);
    // default and description are optional, so their values must not leak into the next parameter.
    // name, offset and len need no reset: startParametr() sets them anew or refuses the model.
    rules = ValueRules();
    defaultText.clear();
    description.clear();
    toolTip.clear();
    toolTipDuration = -1;
    readOnly = 0;
}

// A model without tabs shows its groups on one tab; without groups, every parameter in one group.
void DeviceReader::addDefaultTab()
{
    const QString key = tabKeyFormat.arg(QString::number(1), QStringLiteral("Основные параметры"),
                                         QStringLiteral("main"));
    // When groups do exist, they are shown as they are, and a parameter outside them gets no place
    // on this tab.
    if (pendingGroups.isEmpty()) {
        auto *group = new ParametrGroup(QString());
        group->setSysname(QStringLiteral("default"));
        for (Parametr *parametr : device->parametrs())
            group->addParametr(parametr);
        pendingGroups.append(group);
    }
    setTabGroups(key);
    pendingGroups.clear();
}

void DeviceReader::setTabGroups(const QString &key)
{
    // Device::setTabGroups() replaces a list without freeing it, so groups already stored under
    // the same title are deleted first. For a new title value() gives an empty list and nothing
    // happens.
    qDeleteAll(device->tabs().value(tabTitle(key)));
    device->setTabGroups(key, pendingGroups);
}

QString DeviceReader::xmlErrorText() const
{
    // The first arg() fills %1 with the line; the second fills %2 and %3 in one pass, so a percent
    // sign in the XML reason is left alone.
    return QStringLiteral("XML error inside the device of line %1: %2; %3")
            .arg(deviceLine)
            .arg(xml.hasError() ? ConfigReport::reason(xml) : QStringLiteral("the document ends early"), RefusesFile);
}

// A text element that held an element, or broken XML inside it.
QString DeviceReader::textErrorText(const QString &element) const
{
    // What readElementText() raises on an element where it expects text.
    if (xml.errorString() != QCoreApplication::translate("QXmlStream", "Expected character data."))
        return xmlErrorText();
    // Reached when the stream's error is Qt's message for an unexpected element. The comparison
    // uses the same translation context as Qt, so it also holds when the application shows Qt's
    // messages in another language.
    return QStringLiteral("%1 holds an element; markup must be escaped or put in CDATA: %2").arg(element, RefusesFile);
}

// Returns false in every case, so a caller can note the problem and fail in one statement. With a
// report the unfinished model moves into it and device is null afterwards: nothing more may be
// read into the model after a refusal.
bool DeviceReader::refuse(int line, const QString &text)
{
    if (report) {
        report->problems.append({line, true, text});
        // What was read stays for the checks on its parameters.
        report->refused.reset(device.take());
    }
    return false;
}

// Notes an error without stopping the reading. It uses report unchecked, so callers must test that
// one is set first.
void DeviceReader::noteError(int line, const QString &text)
{
    report->problems.append({line, true, text});
}
