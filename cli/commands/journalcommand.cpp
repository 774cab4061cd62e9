/*
 * Parses the journal command's own arguments and then either prints journal entries or gives back
 * claimed table rows. run() reads the whole line first, builds the Journal from its address,
 * checks that the options go together, and hands over to release() or loops over the entries with
 * printText() or printCsv(). release() first has the journal drop the claims and then reads
 * entries back, to tell for each claim whether a write had begun under it.
 */
#include "journalcommand.h"

#include <algorithm>
#include <climits>

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "files/csvtable.h"
#include "files/journal.h"
#include "files/journalschema.h"
#include "files/settingsstore.h"
#include "files/valuestable.h"

namespace {

const char DateHelp[] = "yyyy-MM-dd or yyyy-MM-ddTHH:mm[:ss]";
// How much of a batch's hash the text shows: enough to tell a line's batches apart.
const int ShortBatch = 12;

// A local date (from its midnight) or a local date and time; invalid when it is neither.
QDateTime parseSince(const QString &text)
{
    // fromString() must match the whole text, so a date with a time fails here and goes on to the
    // two longer formats. Their result is local time too, as neither format has a zone.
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

// Local time with its offset from UTC, so that a line reads the same wherever it is read later.
QString localTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // Sign and digits are built apart, so that a negative offset does not put a minus into both
    // numbers. An offset of -12600 s gives 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, so "-03:30";
    // 10800 s gives "+03:00".
    const int offset = local.offsetFromUtc();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2").arg(qAbs(offset) / 3600, 2, 10, QLatin1Char('0')).arg(qAbs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
}

// The hub socket a modem was in, after word, and its name in the settings, as the station shows them.
QString socketText(const QString &word, const QString &port, const QString &portName)
{
    // Empty text means that no socket is known; the callers test for it to leave out the separator
    // as well.
    if (port.isEmpty())
        return QString();
    return word + QLatin1Char(' ') + port + (portName.isEmpty() ? QString() : QString::fromUtf8(" «%1»").arg(portName));
}

QString placeText(const JournalEntry &entry)
{
    const QString socket = socketText(QString::fromUtf8("гнездо"), entry.port, entry.portName);
    return socket.isEmpty() ? orDash(entry.place) : orDash(entry.place) + QLatin1Char(' ') + socket;
}

void printText(QTextStream &out, const JournalEntry &entry)
{
    // These eight fields are printed for every entry, with a dash for an empty one, so each keeps
    // its place in the line. The optional parts follow them, and each says in words what it is.
    QStringList fields{localTime(entry.time), orDash(entry.host),
                       orDash(entry.user), orDash(entry.source), placeText(entry), orDash(entry.model),
                       orDash(entry.modem),
                       entry.error.isEmpty() ? orDash(entry.result) : orDash(entry.result) + QStringLiteral(": ") + entry.error};
    // The later entry of a conflict says it in its result already; the earlier one only here.
    if (!entry.conflict.isEmpty() && entry.conflict != entry.error)
        fields << QString::fromUtf8("конфликт: ") + entry.conflict;
    // In the window's words.
    if (!entry.backup.isEmpty())
        fields << QString::fromUtf8("резервная копия ") + entry.backup;
    if (!entry.table.isEmpty()) {
        QString table = QString::fromUtf8("таблица ") + entry.table;
        if (entry.row > 0)
            table += QString::fromUtf8(", строка %1").arg(entry.row);
        if (!entry.key.isEmpty())
            table += QString::fromUtf8(", ключ ") + entry.key;
        fields << table;
    }
    if (!entry.batch.isEmpty())
        fields << QString::fromUtf8("партия ") + entry.batch.left(ShortBatch);
    out << fields.join(QLatin1String("  ")) << '\n';
    for (const QString &change : entry.changes.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << "    " << change << '\n';
}

void printCsv(QTextStream &out, const JournalEntry &entry)
{
    QStringList fields;
    // The cells follow the schema's columns and end with the conflict, in the same order as
    // csvTitles(); a change to one needs the same change in the other.
    for (const JournalColumn &column : JournalSchema::columns())
        fields << column.text(entry);
    out << CsvTable::joinRow(fields << entry.conflict);
}

// The CSV's header: the journal's columns, then the conflict, which is kept beside them.
QStringList csvTitles()
{
    return JournalSchema::titles() << QStringLiteral("conflict");
}

} // namespace

int JournalCommand::release(Journal &journal, const QString &rowOrKey, const QString &tablePath, const QString &batch)
{
    // A table is read just for its batch id, which then takes the place of batch. With neither
    // given the prefix stays empty.
    QString prefix = batch;
    if (!tablePath.isEmpty()) {
        ValuesTable table;
        QString error;
        if (!table.read(tablePath, &error))
            return fail(error);
        prefix = table.batchId();
    }
    QString error;
    const QList<JournalClaim> released = journal.releaseClaims(prefix, rowOrKey, &error);
    if (!error.isEmpty())
        return fail(error);
    // The entries the release closed, found by their claims: those started under a claim, after it was taken.
    QDateTime earliest;
    // One read has to serve all the released claims, so it starts from the oldest: with claims
    // since 10:00 and 09:30 it starts at 09:30. Each claim still tests its own since below.
    for (const JournalClaim &claim : released) {
        if (!earliest.isValid() || claim.since < earliest)
            earliest = claim.since;
    }
    QString readError;
    const QList<JournalEntry> recent = released.isEmpty() ? QList<JournalEntry>()
                                                          : journal.entries(earliest, QString(), &readError);
    // The claims are already released at this point, so a failed read is reported on err and does
    // not turn the exit code into a failure.
    if (!readError.isEmpty())
        err << "setupdevice-tool: the entries closed could not be read back: " << readError << '\n';
    for (const JournalClaim &claim : released) {
        out << "released: batch " << claim.batch.left(ShortBatch) << " row " << claim.row;
        if (!claim.key.isEmpty())
            out << " key " << claim.key;
        out << ", held by " << claim.host << " pid " << claim.pid << " since " << localTime(claim.since) << '\n';
        const QString socket = socketText(QStringLiteral("socket"), claim.port,
                                          SettingsStore::instance()->socketName(claim.port));
        if (!claim.modem.isEmpty() || !socket.isEmpty())
            out << "    modem " << (claim.modem.isEmpty() ? QStringLiteral("-") : claim.modem)
                << (socket.isEmpty() ? QString() : QStringLiteral(", ") + socket) << '\n';
        // The search runs from the end of the list, so of several matching entries the last one is
        // found. The time test keeps out an entry that was interrupted under an earlier claim on
        // the same row.
        const auto closed = std::find_if(recent.crbegin(), recent.crend(), [&claim](const JournalEntry &entry) {
            return entry.batch == claim.batch && entry.row == claim.row && entry.time >= claim.since
                    && entry.result == QString::fromUtf8(JournalResult::Interrupted);
        });
        // There are three outcomes: a closed entry is found and named; none is found after a good
        // read, so no write had begun; or the read failed, and then nothing is said of a write,
        // because a missing entry proves nothing.
        if (closed != recent.crend())
            out << "    entry " << closed->id << " closed as \"" << QString::fromUtf8(JournalResult::Interrupted)
                << "\": the modem may be half written\n";
        else if (readError.isEmpty())
            out << "    no write had started under it: the modem was not touched\n";
    }
    // Finding nothing to release is an answer and not an error, so the exit code is still Fine.
    if (released.isEmpty())
        out << (rowOrKey.isEmpty() ? QStringLiteral("no claim has gone %1 minutes without renewal; nothing released\n")
                                             .arg(Journal::ClaimTimeoutS / 60)
                                   : QStringLiteral("no claim on %1 in that batch; nothing released\n").arg(rowOrKey));
    out.flush();
    return Fine;
}

JournalCommand::JournalCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : Command(out, err, parent)
{
    m_name = QStringLiteral("journal");
    m_summary = QStringLiteral("print the journal of writes, or give back the rows of stations that died");
    m_forms = {{QStringLiteral("[--journal ADDRESS] [--since DATE] [--model ID] [--csv]"),
                QStringLiteral("the journal of writes, oldest first: a line per write with its\n"
                               "changes below it, the hub socket beside the bus place and a\n"
                               "conflict where one table row went into two modems, or with --csv\n"
                               "a CSV table with a header row;\n"
                               "ADDRESS is an SQLite file (default ./journal.sqlite) or\n"
                               "postgresql://USER@HOST[:PORT]/DATABASE (password in ~/.pgpass or\n"
                               "PGPASSWORD); DATE is %1").arg(QLatin1String(DateHelp))},
               {QStringLiteral("[--journal ADDRESS] --release [ROW|KEY (--values TABLE.csv | --batch ID)]"),
                QStringLiteral("gives back the table rows claimed by stations that died: every\n"
                               "claim not renewed for %1 minutes, or the claim on one row number or\n"
                               "key of a table (or of a batch id as the journal shows it) at once;\n"
                               "each is printed with its modem, and a write started under it is\n"
                               "closed in the journal as \"прервана\": that modem may be half written")
                        .arg(Journal::ClaimTimeoutS / 60)}};
    m_restOfLine = true;
    // Options come in among the arguments here, so their count is given no real limit and run()
    // does the checking itself.
    m_maxArguments = INT_MAX;
}

int JournalCommand::usageError(const QString &text)
{
    return fail(text + QLatin1Char('\n') + synopsis());
}

int JournalCommand::run(const CommandLine &line)
{
    const QStringList &arguments = line.arguments;
    QString address = SettingsStore::storedJournal();
    QDateTime since;
    QString model;
    bool csv = false;
    bool releasing = false;
    QString rowOrKey;
    QString tablePath;
    QString batch;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            out << usage();
            out.flush();
            return Fine;
        } else if (argument == QLatin1String("--journal")) {
            if (!hasValue)
                return usageError(QStringLiteral("--journal needs an SQLite file or a postgresql:// address"));
            address = arguments.at(++i);
        } else if (argument == QLatin1String("--since")) {
            // value() gives an empty string past the end, so a missing date and a wrong one end in
            // the same refusal.
            since = parseSince(arguments.value(++i));
            if (!since.isValid())
                return usageError(QStringLiteral("--since needs a date: %1").arg(QLatin1String(DateHelp)));
        } else if (argument == QLatin1String("--model")) {
            if (!hasValue)
                return usageError(QStringLiteral("--model needs a model id"));
            model = arguments.at(++i);
        } else if (argument == QLatin1String("--csv")) {
            csv = true;
        } else if (argument == QLatin1String("--release")) {
            releasing = true;
            // The row or key may be left out, so the next argument is taken as one only if it does
            // not begin with two dashes: in "--release 7 --batch ID" it is 7, in "--release
            // --journal FILE" there is none.
            if (hasValue && !arguments.at(i + 1).startsWith(QLatin1String("--")))
                rowOrKey = arguments.at(++i);
        } else if (argument == QLatin1String("--values")) {
            if (!hasValue)
                return usageError(QStringLiteral("--values needs the table's CSV file"));
            tablePath = arguments.at(++i);
        } else if (argument == QLatin1String("--batch")) {
            // An empty id is refused at once, because the checks below would take it as --batch
            // not given.
            if (!hasValue || arguments.at(i + 1).isEmpty())
                return usageError(QStringLiteral("--batch needs a batch id"));
            batch = arguments.at(++i);
        } else {
            return usageError(QStringLiteral("journal: unknown argument %1").arg(argument));
        }
    }

    Journal journal(address);
    // Reading must not leave an empty journal behind where there was none.
    const QString name = journal.displayName();
    // Only a name that is an absolute path is looked for on disk; any other goes on to the journal
    // unchecked. The test comes before both reading and releasing.
    if (QDir::isAbsolutePath(name) && !QFileInfo::exists(name))
        return fail(QStringLiteral("%1: no journal there").arg(name));
    // The two isEmpty() results are equal when both options or neither were given. A row number or
    // key has a meaning only within one table or batch, so exactly one of them is needed.
    if (releasing && !rowOrKey.isEmpty() && tablePath.isEmpty() == batch.isEmpty())
        return usageError(QStringLiteral("--release %1 needs the table it belongs to: --values TABLE.csv or --batch ID")
                                       .arg(rowOrKey));
    if (!releasing && !(tablePath.isEmpty() && batch.isEmpty()))
        return usageError(QStringLiteral("--values and --batch go with --release ROW|KEY"));
    if (releasing)
        return release(journal, rowOrKey, tablePath, batch);
    QString error;
    const QList<JournalEntry> entries = journal.entries(since, model, &error);
    // The error is tested before the CSV header goes out, so a failed read does not leave a header
    // that looks like an empty journal.
    if (!error.isEmpty())
        return fail(error);
    if (csv)
        out << CsvTable::joinRow(csvTitles());
    for (const JournalEntry &entry : entries) {
        if (csv)
            printCsv(out, entry);
        else
            printText(out, entry);
    }
    out.flush();
    return Fine;
}
