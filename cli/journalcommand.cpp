/*
 * Reads the journal command's own options and prints the matching entries as text or CSV.
 * runJournalCommand() goes through all arguments before it creates the Journal, and fetches all
 * entries before it prints the first. A failure therefore leaves no half-written table on out; its
 * message goes to err, with the exit code for usage or I/O errors.
 */
#include "journalcommand.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "companion.h"
#include "files/journal.h"

namespace {

const char DateHelp[] = "yyyy-MM-dd or yyyy-MM-ddTHH:mm[:ss]";
// The names must keep the order and number of the fields in printCsv(), 15 in all.
const QLatin1String CsvHeader("id,time,host,user,source,place,model,modem,changes,backup,result,error,table,row,key");

int fail(QTextStream &err, const QString &text)
{
    err << "setupdevice-tool: " << text << '\n';
    err.flush();
    return Companion::UsageOrIoError;
}

int usageError(QTextStream &err, const QString &text)
{
    return fail(err, text + QStringLiteral("\nusage: setupdevice-tool journal [--journal ADDRESS] [--since DATE] "
                                           "[--model ID] [--csv]"));
}

// A local date (from its midnight) or a local date and time; invalid when it is neither.
QDateTime parseSince(const QString &text)
{
    // The format must match the whole text, so a date with a time fails here and goes on to the
    // loop. startOfDay() also works in a zone where a clock change skips midnight.
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (date.isValid())
        return date.startOfDay();
    for (const QString &format : {QStringLiteral("yyyy-MM-ddTHH:mm"), QStringLiteral("yyyy-MM-ddTHH:mm:ss")}) {
        const QDateTime time = QDateTime::fromString(text, format);
        if (time.isValid())
            return time;
    }
    return QDateTime();
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// RFC 4180: a field with a comma, quote or line break goes in quotes, its quotes doubled.
QString csvField(const QString &text)
{
    // Text without special characters passes unchanged. The text a "b", c comes out as "a ""b"",
    // c".
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
            && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void printText(QTextStream &out, const JournalEntry &entry)
{
    // The first eight fields are always there, with a dash for an empty one, so their positions
    // hold; backup and table follow only when set. An error is joined to the result with a colon.
    QStringList fields{entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), orDash(entry.host),
                       orDash(entry.user), orDash(entry.source), orDash(entry.place), orDash(entry.model),
                       orDash(entry.modem),
                       entry.error.isEmpty() ? orDash(entry.result) : orDash(entry.result) + QStringLiteral(": ") + entry.error};
    if (!entry.backup.isEmpty())
        fields << QStringLiteral("backup ") + entry.backup;
    if (!entry.table.isEmpty())
        fields << QStringLiteral("table %1 row %2 key %3").arg(entry.table, QString::number(entry.row), orDash(entry.key));
    out << fields.join(QLatin1String("  ")) << '\n';
    // changes holds one change per line; empty lines are dropped and the others indented below
    // their entry.
    for (const QString &change : entry.changes.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << "    " << change << '\n';
}

void printCsv(QTextStream &out, const JournalEntry &entry)
{
    // The offset goes with the time, so that the file reads the same in any zone.
    const QDateTime time = entry.time.toOffsetFromUtc(entry.time.offsetFromUtc());
    // Qt::ISODate writes an offset such as +03:00 only for a time that carries one, hence the
    // conversion above. A row of 0 or less is left empty, as it names no row.
    const QStringList fields{QString::number(entry.id), time.toString(Qt::ISODate), entry.host, entry.user,
                             entry.source, entry.place, entry.model, entry.modem, entry.changes, entry.backup,
                             entry.result, entry.error, entry.table,
                             entry.row > 0 ? QString::number(entry.row) : QString(), entry.key};
    QStringList quoted;
    for (const QString &field : fields)
        quoted << csvField(field);
    // Records end in CR LF, as the header does. An entry with several changes spans several lines
    // inside its quotes, so a reader must not split the output at line breaks.
    out << quoted.join(QLatin1Char(',')) << "\r\n";
}

} // namespace

QString journalCommandUsage()
{
    return QStringLiteral(
        "  journal [--journal ADDRESS] [--since DATE] [--model ID] [--csv]\n"
        "                            the journal of writes, oldest first: a line per write with its\n"
        "                            changes below it, or with --csv a CSV table with a header row;\n"
        "                            ADDRESS is an SQLite file (default ./journal.sqlite) or\n"
        "                            postgresql://USER@HOST[:PORT]/DATABASE (password in ~/.pgpass or\n"
        "                            PGPASSWORD); DATE is %1\n").arg(QLatin1String(DateHelp));
}

int runJournalCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    QString address;
    QDateTime since;
    QString model;
    bool csv = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            out << journalCommandUsage();
            out.flush();
            return Companion::Fine;
        } else if (argument == QLatin1String("--journal")) {
            if (!hasValue)
                return usageError(err, QStringLiteral("--journal needs an SQLite file or a postgresql:// address"));
            address = arguments.at(++i);
        } else if (argument == QLatin1String("--since")) {
            // No test of hasValue is needed: past the end value() gives an empty string, which
            // parseSince() rejects like any other text that is no date.
            since = parseSince(arguments.value(++i));
            if (!since.isValid())
                return usageError(err, QStringLiteral("--since needs a date: %1").arg(QLatin1String(DateHelp)));
        } else if (argument == QLatin1String("--model")) {
            if (!hasValue)
                return usageError(err, QStringLiteral("--model needs a model id"));
            model = arguments.at(++i);
        } else if (argument == QLatin1String("--csv")) {
            csv = true;
        } else {
            return usageError(err, QStringLiteral("journal: unknown argument %1").arg(argument));
        }
    }

    // Without --journal the address is still empty here, and the choice of the default is left to
    // Journal.
    Journal journal(address);
    // Reading must not leave an empty journal behind where there was none.
    const QString name = journal.displayName();
    // Only an absolute path is looked up on disk; any other name, as that of a database server,
    // goes on to entries(), which reports its own errors.
    if (QDir::isAbsolutePath(name) && !QFileInfo::exists(name))
        return fail(err, QStringLiteral("%1: no journal there").arg(name));
    QString error;
    // Without --since the time is invalid and without --model the id is empty; both are passed on
    // as they are.
    const QList<JournalEntry> entries = journal.entries(since, model, &error);
    // Failure is told by the error text, not by an empty list. A journal with no matching entry is
    // a success and prints nothing, or the header alone with --csv.
    if (!error.isEmpty())
        return fail(err, error);
    if (csv)
        out << CsvHeader << "\r\n";
    for (const JournalEntry &entry : entries) {
        if (csv)
            printCsv(out, entry);
        else
            printText(out, entry);
    }
    out.flush();
    return Companion::Fine;
}
