/*
 * Checks a model description file and collects findings, each with a line and marked as error or
 * warning. run() lets ConfigReader read the file, takes over the problems it reports, and then
 * checks secrets, each model with its fields, and clashes between models. The devices and their
 * line tables are matched by index alone, so the two lists must keep the same order. All checks
 * append through add(), and run() sorts once at the end. Nothing clears the findings, so one
 * object serves one run.
 */
#include "descriptionchecker.h"

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>

#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/configreport.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// Recognition keeps at most this many bytes of the id at the start of the EEPROM.
const int RecognisedIdBytes = 15;
// One Intel HEX record carries at most this many bytes.
const int MaxFieldLength = 255;

QString bytes(int count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(count);
}

// The prefix is added after the upper-casing, so its x stays small: 26 gives 0x1A.
QString hex(qint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

// A name that says the value is a password or a PIN.
bool namesSecret(const QString &name)
{
    // The two password words match anywhere in the name. "pin" must start a word and have no Latin
    // letter behind it: "SIM PIN" and "pin2" match, "ping" and "spin" do not. Unicode properties
    // make Cyrillic letters count as word characters for \b.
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
    // The devices the reader put into the list belong to this object, which is why the class
    // cannot be copied.
    qDeleteAll(m_devices);
}

bool DescriptionChecker::run()
{
    // Opened only to tell an unreadable file, which returns false, from one with faulty content,
    // which returns true with findings. The reader gets the path and not this handle.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    file.close();

    // The program's own reader tells what it skips or refuses; the checks below are on what it read.
    ConfigReport report;
    ConfigReader reader;
    reader.setReport(&report);
    QString title;
    QString helpUrl;
    const bool read = reader.read(m_path, m_devices, title, helpUrl);
    for (const ConfigReport::Problem &problem : qAsConst(report.problems))
        add(problem.line, problem.error, problem.text);
    if (!read && !report.hasError())
        add(1, true, QStringLiteral("the program cannot read this file"));
    // Entry i belongs to device i, and a refused model's entry follows at index m_devices.size().
    // Lookups use value(), so a missing entry gives default lines instead of an access out of
    // range.
    m_lines = report.models;

    for (int i = 0; i < m_devices.size(); ++i)
        checkSecrets(m_devices.at(i), m_lines.value(i));
    // A refused model's parameters read before the refusal are told of too.
    if (report.refused)
        checkSecrets(report.refused.get(), m_lines.value(m_devices.size()));
    for (int i = 0; i < m_devices.size(); ++i)
        checkModel(m_devices.at(i), m_lines.value(i));
    checkAcrossModels();
    // A file without models gets this warning only if nothing else was found; otherwise the
    // findings already explain it.
    if (m_devices.isEmpty() && m_findings.isEmpty())
        add(1, false, QStringLiteral("the file describes no model"));

    // The stable sort keeps findings of one line in the order they were added: the reader's
    // problems, then secrets, then model and field checks, then clashes between models.
    std::stable_sort(m_findings.begin(), m_findings.end(),
                     [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return true;
}

void DescriptionChecker::add(int line, bool error, const QString &text)
{
    m_findings.append({line, error, text});
}

// Works on a complete model as well as on one the reader refused halfway, as it needs only the
// parameters. Without a line of its own a parameter is reported at the model's line.
void DescriptionChecker::checkSecrets(Device *device, const ConfigReport::ModelLines &lines)
{
    const QList<Parametr *> parametrs = device->parametrs();
    for (int i = 0; i < parametrs.size(); ++i) {
        const Parametr *p = parametrs.at(i);
        // A switch or a choice about a PIN is no PIN.
        const bool mayBeSecret = p->rules().type == ValueType::Text || p->rules().type == ValueType::Int;
        if (mayBeSecret && !p->isSecret() && namesSecret(p->name()))
            add(lines.parametrLines.value(i, lines.line),
                false, QStringLiteral("parameter \"%1\" looks like a password or PIN but has no secret=\"1\": "
                                      "its value shows in logs and terminals").arg(p->name()));
    }
}

void DescriptionChecker::checkModel(Device *device, const ConfigReport::ModelLines &lines)
{
    const int line = lines.line;
    const QString chip = device->chip();
    // The EEPROM size is asked for only once the chip is known, so an unknown chip gives one
    // finding and not two.
    if (!device->isChipKnown())
        add(line, true, QStringLiteral("chip \"%1\" is not in the DFU target table: the program offers no "
                                       "read or write for this model").arg(chip));
    else if (device->eepromMemorySize() <= 0)
        add(line, true, QStringLiteral("chip \"%1\" has no EEPROM").arg(chip));

    const int base = device->baseOffset();
    // Counted in encoded bytes, as they lie in the EEPROM, not in characters.
    const int idBytes = eepromCodec()->fromUnicode(device->id()).size();
    // The chain reports at most one fault of the id. With a base of 8 the id may take 7 bytes.
    // With a base of 20, an id of 16 bytes fits the area but fails the 15-byte limit of
    // recognition. An empty id with a base of 0 is let through, though 0 is greater than -1.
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
    // Stands outside the chain above, so a base of 300 on a 256-byte EEPROM is reported twice:
    // over the 255 limit and past the chip's end.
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

void DescriptionChecker::checkFields(Device *device, const ConfigReport::ModelLines &lines)
{
    // Gathers the parameters that stand in a group of some tab; the last check of the loop below
    // looks them up by pointer.
    QSet<Parametr *> shown;
    const QMap<QString, QList<ParametrGroup *>> tabs = device->tabs();
    for (const QList<ParametrGroup *> &groups : tabs) {
        for (ParametrGroup *group : groups) {
            for (Parametr *parametr : group->parameters())
                shown.insert(parametr);
        }
    }

    // 64-bit, so that adding a huge offset or length from the file cannot overflow and slip past
    // the range checks.
    const qint64 base = device->baseOffset();
    // 0 means the size is unknown and switches off the check against the chip; the check against
    // the image size still runs.
    const int eeprom = device->isChipKnown() ? device->eepromMemorySize() : 0;
    const QList<Parametr *> parametrs = device->parametrs();
    for (int i = 0; i < parametrs.size(); ++i) {
        Parametr *p = parametrs.at(i);
        const int line = lines.parametrLines.value(i, lines.line);
        const QString name = p->name();
        const qint64 start = base + p->offset();
        // One past the last byte. Base 16, offset 4 and length 10 give 20 to 30, and the messages
        // show end - 1: 0x14 to 0x1D.
        const qint64 end = start + p->len();

        if (p->offset() < 0)
            add(line, true, QStringLiteral("parameter \"%1\": offset %2 lies before the end of the id area, "
                                           "its field overlaps the id")
                                    .arg(name).arg(p->offset()));
        // Lengths 0 and 1 are only warned of, a negative one is an error. Length 1 leaves room for
        // the closing zero byte alone.
        if (p->len() > MaxFieldLength)
            add(line, true, QStringLiteral("parameter \"%1\": field of %2 bytes is longer than %3, which one "
                                           "record can carry").arg(name).arg(p->len()).arg(MaxFieldLength));
        else if (p->len() < 2)
            add(line, p->len() < 0, QStringLiteral("parameter \"%1\": field of length %2 holds no text (a field "
                                                   "keeps its length less one byte)").arg(name).arg(p->len()));
        // The image limit comes first, so a field past both limits is told of once.
        if (end > ImageSize)
            add(line, true, QStringLiteral("parameter \"%1\": field %2 to %3 reaches past the %4-byte EEPROM "
                                           "image").arg(name, hex(start), hex(end - 1)).arg(ImageSize));
        else if (eeprom > 0 && end > eeprom)
            add(line, true, QStringLiteral("parameter \"%1\": field %2 to %3 reaches past the %4-byte EEPROM "
                                           "of chip \"%5\"")
                                    .arg(name, hex(start), hex(end - 1)).arg(eeprom).arg(device->chip()));

        // Looks only at earlier parameters, so a pair is reported once, at the later of the two,
        // and the break keeps it to one overlap per parameter.
        for (int j = 0; j < i; ++j) {
            Parametr *other = parametrs.at(j);
            const int otherLine = lines.parametrLines.value(j, lines.line);
            const qint64 otherStart = base + other->offset();
            const qint64 otherEnd = otherStart + other->len();
            // Fields that merely touch do not overlap: 20 to 30 and 30 to 35 fail at 30 < 30. The
            // length tests are needed because an empty field inside another would pass both
            // comparisons.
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
        // The default's size matters only for fields that are written, hence no check for
        // read-only ones. In a field of 11 bytes a 12-byte default is warned of, as 10 are kept.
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
            // An empty reason means the default is valid. Defaults that cannot be encoded or do
            // not fit never get here, so one fault is not reported twice.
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

// Compares each model with those before it and reports the first clash at the later model, since
// the earlier one is found first. The ident is compared before the id, so a model that shares both
// with an earlier one is told of the ident only.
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
