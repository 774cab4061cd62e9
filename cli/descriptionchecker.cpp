#include "descriptionchecker.h"

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QXmlStreamReader>

#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"
#include "model/ruleattributes.h"

namespace {

// Recognition keeps at most this many bytes of the id at the start of the EEPROM.
const int RecognisedIdBytes = 15;
// One Intel HEX record carries at most this many bytes.
const int MaxFieldLength = 255;

const QString RefusesFile = QStringLiteral("the program refuses the whole description file");

QString missingAttribute(const QString &element, const QString &attribute)
{
    return QStringLiteral("%1 without attribute \"%2\": %3").arg(element, attribute, RefusesFile);
}

// Qt's reader ends its reasons with a full stop; ours go on after them.
QString reason(const QXmlStreamReader &xml)
{
    QString text = xml.errorString();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString bytes(int count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

QString hex(qint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

const QString ReadAsText = QStringLiteral("the program drops the type and takes the value as text");

// A rule of a parametr element the reader leaves out, in the author's words.
Finding ruleFinding(int line, const QXmlStreamAttributes &attributes, const RuleAttributes::Problem &problem)
{
    using Problem = RuleAttributes::Problem;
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

// A name that says the value is a password or a PIN.
bool namesSecret(const QString &name)
{
    static const QRegularExpression secretName(
            QStringLiteral("парол|password|\\bpin(?![a-z])"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return secretName.match(name).hasMatch();
}

} // namespace

DescriptionChecker::DescriptionChecker(const QString &path)
    : m_path(path)
{
}

DescriptionChecker::~DescriptionChecker()
{
    qDeleteAll(m_devices);
}

bool DescriptionChecker::run()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    file.close();

    scan();
    const bool scanFailed = std::any_of(m_findings.cbegin(), m_findings.cend(),
                                        [](const Finding &f) { return f.error; });
    QString title;
    QString helpUrl;
    ConfigReader reader;
    if (!reader.read(m_path, m_devices, title, helpUrl) && !scanFailed)
        add(1, true, QStringLiteral("the program cannot read this file"));

    for (int i = 0; i < m_devices.size(); ++i)
        checkModel(m_devices.at(i), m_lines.value(i));
    checkAcrossModels();
    if (m_devices.isEmpty() && m_findings.isEmpty())
        add(1, false, QStringLiteral("the file describes no model"));

    std::stable_sort(m_findings.begin(), m_findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return true;
}

void DescriptionChecker::add(int line, bool error, const QString &text)
{
    m_findings.append({line, error, text});
}

bool DescriptionChecker::scan()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.hasError()) {
        // The previous token ends where this one starts: the line of its "<".
        const int start = int(xml.lineNumber());
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("device") && !scanDevice(xml, start))
            return true;
    }
    if (xml.hasError())
        add(int(xml.lineNumber()), true,
            QStringLiteral("XML error: %1; the program stops reading here and ignores the rest of the file")
                    .arg(reason(xml)));
    return true;
}

bool DescriptionChecker::scanDevice(QXmlStreamReader &xml, int line)
{
    const QXmlStreamAttributes deviceAttributes = xml.attributes();
    for (const char *name : {"id", "name", "chip"}) {
        if (!deviceAttributes.hasAttribute(QLatin1String(name))) {
            add(line, true, missingAttribute(QStringLiteral("device"), QLatin1String(name)));
            return false;
        }
    }

    DeviceLines lines;
    lines.line = line;
    QString tabKey;
    int tabCount = 0;
    int tabLine = 0;
    int groupLine = 0;
    int parametrLine = 0;
    int parametrDepth = 0;
    int start = int(xml.lineNumber());
    xml.readNext();
    for (;; start = int(xml.lineNumber()), xml.readNext()) {
        if (xml.hasError() || xml.atEnd()) {
            add(int(xml.lineNumber()), true,
                QStringLiteral("XML error inside the device of line %1: %2; %3")
                        .arg(line).arg(xml.hasError() ? reason(xml)
                                                      : QStringLiteral("the document ends early"),
                                       RefusesFile));
            return false;
        }
        const bool isStart = xml.isStartElement();
        const bool isEnd = xml.isEndElement();
        const QStringRef name = xml.name();

        if (isEnd && name == QLatin1String("device")) {
            m_lines.append(lines);
            return true;
        }
        if (isStart && name == QLatin1String("device"))
            add(start, true, QStringLiteral("device inside the device of line %1: the program reads its "
                                            "content into that model and ends the model at the inner end tag")
                                     .arg(line));

        if (isStart && name == QLatin1String("help") && !tabKey.isEmpty() && groupLine == 0) {
            xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml.hasError()) {
                add(int(xml.lineNumber()), true,
                    QStringLiteral("help of a tab holds an element; markup must be escaped or put in CDATA: %1")
                            .arg(RefusesFile));
                return false;
            }
        }

        if (isStart && name == QLatin1String("tab")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const char *attribute : {"name", "sysname"}) {
                if (!attributes.hasAttribute(QLatin1String(attribute))) {
                    add(start, true, missingAttribute(QStringLiteral("tab"), QLatin1String(attribute)));
                    return false;
                }
            }
            if (!tabKey.isEmpty())
                add(start, true, QStringLiteral("tab inside the tab of line %1: the outer tab ends at the "
                                                "inner one's end and the groups after it belong to no tab")
                                         .arg(tabLine));
            ++tabCount;
            tabKey = QStringLiteral("%1. %2").arg(tabCount).arg(attributes.value(QLatin1String("name")));
            lines.tabLines.insert(tabKey, start);
            tabLine = start;
        }
        if (isEnd && name == QLatin1String("tab"))
            tabKey.clear();

        if (isStart && name == QLatin1String("grp")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const char *attribute : {"name", "sysname"}) {
                if (!attributes.hasAttribute(QLatin1String(attribute))) {
                    add(start, true, missingAttribute(QStringLiteral("grp"), QLatin1String(attribute)));
                    return false;
                }
            }
            if (groupLine != 0)
                add(start, true, QStringLiteral("grp inside the grp of line %1: the program drops the outer "
                                                "group")
                                         .arg(groupLine));
            groupLine = start;
        }
        if (isEnd && name == QLatin1String("grp"))
            groupLine = 0;

        if (isStart && name == QLatin1String("parametr")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            if (!attributes.hasAttribute(QLatin1String("name"))) {
                add(start, true, missingAttribute(QStringLiteral("parametr"), QStringLiteral("name")));
                return false;
            }
            for (const char *attribute : {"offset", "len"}) {
                if (!attributes.hasAttribute(QLatin1String(attribute))) {
                    add(start, true, missingAttribute(QStringLiteral("parametr"), QLatin1String(attribute)));
                    return false;
                }
                bool ok = false;
                attributes.value(QLatin1String(attribute)).toInt(&ok, 16);
                if (!ok) {
                    add(start, true, QStringLiteral("parametr attribute \"%1\" is \"%2\", not a hexadecimal "
                                                    "number: %3")
                                             .arg(QLatin1String(attribute),
                                                  attributes.value(QLatin1String(attribute)), RefusesFile));
                    return false;
                }
            }
            if (parametrDepth > 0) {
                add(start, true, QStringLiteral("parametr inside the parametr of line %1: %2")
                                         .arg(parametrLine).arg(RefusesFile));
                return false;
            }
            ++parametrDepth;
            parametrLine = start;
            checkRules(start, attributes);
        }

        if (isStart && name == QLatin1String("default"))
            xml.readElementText(QXmlStreamReader::SkipChildElements);

        if (isStart && name == QLatin1String("description")) {
            xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml.hasError()) {
                add(int(xml.lineNumber()), true,
                    QStringLiteral("description holds an element; markup must be escaped or put in CDATA: %1")
                            .arg(RefusesFile));
                return false;
            }
        }

        if (isEnd && name == QLatin1String("parametr")) {
            lines.parametrLines.append(parametrLine);
            parametrDepth = qMax(0, parametrDepth - 1);
        }
    }
}

void DescriptionChecker::checkRules(int line, const QXmlStreamAttributes &attributes)
{
    const QString name = attributes.value(QLatin1String("name")).toString();
    QList<RuleAttributes::Problem> problems;
    const ValueRules rules = RuleAttributes::read(attributes, &problems);
    for (const RuleAttributes::Problem &problem : qAsConst(problems)) {
        const Finding finding = ruleFinding(line, attributes, problem);
        add(finding.line, finding.error, finding.text);
    }
    // A switch or a choice about a PIN is no PIN.
    const bool mayBeSecret = rules.type == ValueType::Text || rules.type == ValueType::Int;
    if (mayBeSecret && !rules.secret && namesSecret(name))
        add(line, false, QStringLiteral("parameter \"%1\" looks like a password or PIN but has no secret=\"1\": "
                                        "its value shows in logs and terminals").arg(name));
}

void DescriptionChecker::checkModel(Device *device, const DeviceLines &lines)
{
    const int line = lines.line;
    const QString chip = device->chip();
    if (!device->isChipKnown())
        add(line, true, QStringLiteral("chip \"%1\" is not in the DFU target table: the program offers no "
                                       "read or write for this model").arg(chip));
    else if (device->eepromMemorySize() <= 0)
        add(line, true, QStringLiteral("chip \"%1\" has no EEPROM").arg(chip));

    const int base = device->baseOffset();
    const int idBytes = eepromCodec()->fromUnicode(device->id()).size();
    if (base < 0 || base > MaxFieldLength)
        add(line, true, QStringLiteral("id area of %1 bytes (base_offset) is outside 0 to %2")
                                .arg(base).arg(MaxFieldLength));
    else if (idBytes > base - 1 && !(idBytes == 0 && base == 0))
        add(line, true, QStringLiteral("id \"%1\" takes %2, its id area of %3 keeps %4 (the last byte is always "
                                       "zero): the modem is never recognised")
                                .arg(device->id(), bytes(idBytes), bytes(base), bytes(qMax(0, base - 1))));
    else if (idBytes > RecognisedIdBytes)
        add(line, true, QStringLiteral("id \"%1\" takes %2, recognition reads only %3: the modem is never "
                                       "recognised").arg(device->id(), bytes(idBytes), bytes(RecognisedIdBytes)));
    if (device->isChipKnown() && device->eepromMemorySize() > 0 && base > device->eepromMemorySize())
        add(line, true, QStringLiteral("id area of %1 bytes reaches past the %2-byte EEPROM of chip \"%3\"")
                                .arg(base).arg(device->eepromMemorySize()).arg(chip));

    checkFields(device, lines);

    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    for (auto tab = tabs.cbegin(); tab != tabs.cend(); ++tab) {
        // A tab of empty title comes of a tab inside a tab, which is reported on its own.
        if (tab.value().isEmpty() && !tab.key().isEmpty())
            add(lines.tabLines.value(tab.key(), line), false,
                QStringLiteral("tab \"%1\" has no groups: the window shows an empty page").arg(tab.key()));
    }
}

void DescriptionChecker::checkFields(Device *device, const DeviceLines &lines)
{
    QSet<Parametr *> shown;
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    for (const QList<ParametrGroup *> &groups : tabs) {
        for (ParametrGroup *group : groups) {
            for (Parametr *parametr : group->parameters())
                shown.insert(parametr);
        }
    }

    const qint64 base = device->baseOffset();
    const int eeprom = device->isChipKnown() ? device->eepromMemorySize() : 0;
    const QList<Parametr *> parametrs = device->parametrs();
    for (int i = 0; i < parametrs.size(); ++i) {
        Parametr *p = parametrs.at(i);
        const int line = lines.parametrLines.value(i, lines.line);
        const QString name = p->name();
        const qint64 start = base + p->offset();
        const qint64 end = start + p->len();

        if (p->offset() < 0)
            add(line, true, QStringLiteral("parameter \"%1\": offset %2 lies before the end of the id area, "
                                           "its field overlaps the id")
                                    .arg(name).arg(p->offset()));
        if (p->len() > MaxFieldLength)
            add(line, true, QStringLiteral("parameter \"%1\": field of %2 bytes is longer than %3, which one "
                                           "record can carry").arg(name).arg(p->len()).arg(MaxFieldLength));
        else if (p->len() < 2)
            add(line, p->len() < 0, QStringLiteral("parameter \"%1\": field of length %2 holds no text (a field "
                                                   "keeps its length less one byte)").arg(name).arg(p->len()));
        if (end > ImageSize)
            add(line, true, QStringLiteral("parameter \"%1\": field %2 to %3 reaches past the %4-byte EEPROM "
                                           "image").arg(name, hex(start), hex(end - 1)).arg(ImageSize));
        else if (eeprom > 0 && end > eeprom)
            add(line, true, QStringLiteral("parameter \"%1\": field %2 to %3 reaches past the %4-byte EEPROM "
                                           "of chip \"%5\"")
                                    .arg(name, hex(start), hex(end - 1)).arg(eeprom).arg(device->chip()));

        for (int j = 0; j < i; ++j) {
            Parametr *other = parametrs.at(j);
            const int otherLine = lines.parametrLines.value(j, lines.line);
            const qint64 otherStart = base + other->offset();
            const qint64 otherEnd = otherStart + other->len();
            if (start < otherEnd && otherStart < end && p->len() > 0 && other->len() > 0) {
                add(line, true, QStringLiteral("parameter \"%1\": field %2 to %3 overlaps the field of \"%4\" "
                                               "(line %5)")
                                        .arg(name, hex(start), hex(end - 1), other->name())
                                        .arg(otherLine));
                break;
            }
        }

        const QString value = p->defaultValue();
        const bool encodable = eepromCodec()->canEncode(value);
        const int size = encodable ? eepromCodec()->fromUnicode(value).size() : 0;
        if (!p->isReadOnly() && p->len() >= 1) {
            if (!encodable)
                add(line, false, QStringLiteral("parameter \"%1\": default \"%2\" has characters CP1251 cannot "
                                                "hold").arg(name, value));
            else if (size > p->len() - 1)
                add(line, false, QStringLiteral("parameter \"%1\": default \"%2\" takes %3 in CP1251, its "
                                                "field keeps %4: every write cuts it")
                                         .arg(name, value, bytes(size), bytes(p->len() - 1)));
        }
        // Characters and length are told above; here the default against its type, list and pattern.
        if (encodable && size <= p->len() - 1) {
            const QString broken = p->invalidReason(value);
            if (!broken.isEmpty())
                add(line, true, QStringLiteral("parameter \"%1\": default \"%2\" breaks its own rules (%3)%4")
                                        .arg(name, value, broken,
                                             p->isReadOnly() ? QString()
                                                             : QStringLiteral(": the program refuses to write "
                                                                              "it until it is changed")));
        }

        if (!shown.contains(p))
            add(line, false, QStringLiteral("parameter \"%1\" is on no tab: the window never shows it").arg(name));
    }
}

void DescriptionChecker::checkAcrossModels()
{
    for (int i = 0; i < m_devices.size(); ++i) {
        const Device *device = m_devices.at(i);
        for (int j = 0; j < i; ++j) {
            const Device *earlier = m_devices.at(j);
            const int earlierLine = m_lines.value(j).line;
            if (device->ident(true) == earlier->ident(true)) {
                add(m_lines.value(i).line, true,
                    QStringLiteral("device ident \"%1\" is that of the model of line %2: this model is never "
                                   "chosen").arg(device->ident(true)).arg(earlierLine));
                break;
            }
            if (device->id() == earlier->id()) {
                add(m_lines.value(i).line, true,
                    QStringLiteral("id \"%1\" is that of the model of line %2: a modem of this model opens the "
                                   "page of that one").arg(device->id()).arg(earlierLine));
                break;
            }
        }
    }
}
