/*
 * Turns parameter values into the text and JSON that commands print, and decides in one place
 * whether a secret is shown. Each value passes through jsonValue() or textValue(), so a new output
 * should use them too. The text lists share printHeadings(), which writes a caption when the tab
 * or group changes and therefore needs rows that arrive grouped. The JSON functions return arrays
 * and print nothing, while the print functions write to the stream and flush it.
 */
#include "valueprinter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "files/modelcatalog.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "model/parametr.h"

namespace {

// Rows on no tab carry an empty tab. The caption is for the text output; JSON keeps the empty
// string.
QString tabCaption(const QString &tab)
{
    return tab.isEmpty() ? QStringLiteral("(no tab)") : tab;
}

QString groupCaption(const QString &group)
{
    return group.isEmpty() ? QStringLiteral("(group without name)") : group;
}

// What a write would be refused for: only writable values count, as in the program.
QString invalidReason(const Parametr *parametr)
{
    return parametr->isReadOnly() ? QString() : parametr->invalidReason();
}

// The id stands alone when there is nothing to add; otherwise the pairs follow, as in: X1
// serial="12", lot="3".
QString readOnlyLine(const QString &id, const QStringList &readOnly)
{
    return id + (readOnly.isEmpty() ? QString() : QLatin1Char(' ') + readOnly.join(QStringLiteral(", ")));
}

} // namespace

// Keeps a reference to the stream, which must outlive the printer.
ValuePrinter::ValuePrinter(QTextStream &out, bool showSecrets)
    : out(out), showSecrets(showSecrets)
{
}

// Wraps the text in an array, since a QJsonDocument holds an array or an object, and cuts off the
// two brackets. For ab the document is ["ab"], 6 bytes, of which the middle 4 remain: "ab" with
// its quotes.
QString ValuePrinter::quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Adds no quotes, because the JSON writer quotes and escapes the string itself.
QString ValuePrinter::jsonValue(const Parametr *parametr, const QString &value) const
{
    return showSecrets ? value : parametr->shownValue(value);
}

QString ValuePrinter::textValue(const Parametr *parametr, const QString &value) const
{
    // A hidden secret goes unquoted, so it cannot pass for a value "***".
    const bool hidden = !showSecrets && parametr->isSecret() && !value.isEmpty();
    // An empty secret is not hidden: it prints as "", which tells the reader that no value is set.
    return hidden ? parametr->shownValue(value) : quoted(value);
}

// In each entry "a" is the value changed from and "b" the value changed to.
QJsonArray ValuePrinter::changesJson(const QList<ValueChange> &changes) const
{
    QJsonArray list;
    for (const ValueChange &change : changes)
        list.append(QJsonObject{{QStringLiteral("tab"), change.row.tab},
                                {QStringLiteral("group"), change.row.group},
                                {QStringLiteral("name"), change.row.parametr->name()},
                                {QStringLiteral("a"), jsonValue(change.row.parametr, change.from)},
                                {QStringLiteral("b"), jsonValue(change.row.parametr, change.to)}});
    return list;
}

QJsonArray ValuePrinter::valuesJson(Device *device) const
{
    QJsonArray values;
    for (const ParametrRow &row : parametrRows(device)) {
        const Parametr *parametr = row.parametr;
        QJsonObject value{{QStringLiteral("tab"), row.tab},
                          {QStringLiteral("group"), row.group},
                          {QStringLiteral("name"), parametr->name()},
                          {QStringLiteral("value"), jsonValue(parametr, parametr->value())},
                          {QStringLiteral("readonly"), parametr->isReadOnly()}};
        // The "secret" and "invalid" keys are present only when they apply, so a reader of the
        // JSON must take a missing key as no.
        if (parametr->isSecret())
            value.insert(QStringLiteral("secret"), true);
        const QString invalid = invalidReason(parametr);
        if (!invalid.isEmpty())
            value.insert(QStringLiteral("invalid"), invalid);
        values.append(value);
    }
    return values;
}

void ValuePrinter::printHeadings(const ParametrRow &row, Headings &last)
{
    // The first flag is needed when the list starts with a row on no tab: its empty tab equals the
    // initial one, and the "(no tab)" caption would be skipped.
    const bool newTab = last.first || row.tab != last.tab;
    if (newTab)
        out << tabCaption(row.tab) << '\n';
    // A new tab prints its group even when the name equals the last one, as two tabs may have
    // groups of the same name. Rows on no tab get no group caption.
    if ((newTab || row.group != last.group) && !row.tab.isEmpty())
        out << "  " << groupCaption(row.group) << '\n';
    last = {row.tab, row.group, false};
}

void ValuePrinter::printValues(Device *device)
{
    // Starts afresh in each call, so every list opens with its own captions.
    Headings last;
    for (const ParametrRow &row : parametrRows(device)) {
        printHeadings(row, last);
        out << "    " << row.parametr->name() << ": " << textValue(row.parametr, row.parametr->value());
        if (row.parametr->isReadOnly())
            out << " (read-only)";
        const QString invalid = invalidReason(row.parametr);
        if (!invalid.isEmpty())
            out << "  <- invalid: " << invalid;
        out << '\n';
    }
    out.flush();
}

// Expects the changes in the order valueChanges() gives them; in a mixed order the same captions
// would be printed again and again.
void ValuePrinter::printDifferences(const QList<ValueChange> &changes)
{
    Headings last;
    for (const ValueChange &change : changes) {
        const ParametrRow &row = change.row;
        printHeadings(row, last);
        out << "    " << row.parametr->name() << ": " << textValue(row.parametr, change.from) << " -> "
            << textValue(row.parametr, change.to) << '\n';
    }
    out.flush();
}

// Uses the values now in the model, so the modem must have been read into it before.
QString ValuePrinter::modemLine(Device *modem) const
{
    QStringList readOnly;
    for (Parametr *parametr : modem->parametrs()) {
        if (parametr->isReadOnly())
            readOnly.append(parametr->name() + QLatin1Char('=') + textValue(parametr, parametr->value()));
    }
    return readOnlyLine(modem->id(), readOnly);
}

QString ValuePrinter::modemLine(const ModelCatalog &catalog, const QByteArray &image) const
{
    // The id comes first because it selects the model, and only the model tells where the other
    // values lie in the image.
    const QString id = ModemImage::modelId(image);
    const Device *own = catalog.byId(id);
    // An unknown id may hold odd characters, so it is quoted, and no values follow as their places
    // are not known.
    if (!own)
        return quoted(id) + QStringLiteral(" (an id of no model)");
    QStringList readOnly;
    for (Parametr *parametr : own->parametrs()) {
        if (parametr->isReadOnly())
            readOnly.append(parametr->name() + QLatin1Char('=')
                            + textValue(parametr, parametrFromImage(image.constData(), own->baseOffset(), parametr)));
    }
    return readOnlyLine(id, readOnly);
}
