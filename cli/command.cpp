/*
 * Turns a command's forms into usage text and gives the commands their shared output and file
 * helpers. A subclass fills in m_name and m_forms, and usage() and synopsis() build the help from
 * them on demand. Refusals go through fail() to err, while JSON results go to out.
 */
#include "command.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "files/modelcatalog.h"

namespace {

// Where a form's text begins, and so how long a form may be to stand beside it.
const int TextColumn = 28;

} // namespace

Command::Command(QTextStream &out, QTextStream &err, QObject *parent)
    : QObject(parent), out(out), err(err)
{
}

QString Command::usage() const
{
    const QString indent(TextColumn, QLatin1Char(' '));
    QString usage;
    for (const Form &form : m_forms) {
        const QString head = QStringLiteral("  ") + m_name + QLatin1Char(' ') + form.arguments;
        QString lines = indent + form.text;
        // The indent is repeated on each further line, so a text of several lines keeps to its
        // column. For check the head is 2 + 5 + 1 + 17 = 25 characters, 25 + 2 fits in 28, and
        // mid(25) leaves 3 spaces before the text.
        lines.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        // Two spaces at least between a form and its text, or the text goes below it.
        usage += head.size() + 2 <= TextColumn ? head + lines.mid(head.size()) : head + QLatin1Char('\n') + lines;
        usage += QLatin1Char('\n');
    }
    return usage;
}

QString Command::synopsis() const
{
    QStringList lines;
    for (const Form &form : m_forms)
        lines << QStringLiteral("setupdevice-tool %1 %2").arg(m_name, form.arguments);
    return QStringLiteral("usage: ") + lines.join(QStringLiteral("\n       "));
}

int Command::fail(const QString &text)
{
    err << "setupdevice-tool: " << text << '\n';
    err.flush();
    return UsageOrIoError;
}

void Command::printJson(const QJsonObject &object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
    out.flush();
}

Device *Command::openParametrFile(ModelCatalog &catalog, const QString &descriptionPath, const QString &path,
                                  QString *error)
{
    // The models must be read first: the parameter file is loaded into one of them.
    if (!catalog.read(descriptionPath, error))
        return nullptr;
    return catalog.loadParametrFile(path, error);
}

bool Command::isTablePath(const QString &path)
{
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}
