/*
 * Keeps the command line's options in one table and answers questions from it: findOption() looks
 * up a typed word, and optionsUsage() lays out the help text. The small checks at the top are
 * stored in the table as function pointers, so whoever holds a ToolOption can test its value
 * without knowing which option it is. placeWhere() both checks and packs a bus place, with 0 kept
 * free to mean that the text is none.
 */
#include "options.h"

#include <QRegularExpression>

namespace {

// Accepts whole numbers from 1 up: "1" passes, "0" and "-2" do not. The conversion stands left of
// && because it sets ok, which is read after it.
bool isCount(const QString &value)
{
    bool ok = false;
    return value.toInt(&ok) >= 1 && ok;
}

// Unlike a count, 0 passes here. That makes ok decisive: toInt() returns 0 for "abc" or a number
// too large for an int, and 0 alone would look like a valid wait.
bool isSeconds(const QString &value)
{
    bool ok = false;
    return value.toInt(&ok) >= 0 && ok;
}

// Works because a real place has a bus and an address of at least 1 and so never packs to 0.
bool isPlace(const QString &value)
{
    return placeWhere(value) != 0;
}

// Where an option's lines begin, and how wide its name may be to stand on their first line.
const int HelpColumn = 16;

} // namespace

// Packs the bus into the high byte and the address into the low one: usb:001:005 gives 1 * 256 + 5
// = 261, and so does usb:1:5. The largest place, usb:255:255, gives 65535 and just fills a
// quint16.
quint16 placeWhere(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^usb:(\\d{1,3}):(\\d{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    // Without a match the captures are empty and convert to 0, which the range test turns down as
    // well.
    const int bus = match.captured(1).toInt();
    const int address = match.captured(2).toInt();
    // The pattern lets through three digits, up to 999, so each number must still be held below
    // 256 to fit its byte.
    return match.hasMatch() && bus > 0 && bus < 256 && address > 0 && address < 256 ? quint16(bus << 8 | address) : 0;
}

// The table is built on the first call and lives until the program ends, so pointers to its
// entries stay valid. Each entry follows the field order of ToolOption, and the order of the
// entries is the order of the usage.
const QList<ToolOption> &toolOptions()
{
    static const QList<ToolOption> options{
        {Option::WorkDir, nullptr, "FOLDER", true, false, nullptr, "-C needs a folder",
         "work in FOLDER as the program's working directory (description file,\n"
         "settings, flashing tool, backup/); files named on the command line are\n"
         "still taken from where the tool was started"},
        {Option::Description, nullptr, "FILE", true, false, nullptr, "-d needs a file name",
         "description file (default ./config/setupdevice.xml)"},
        {Option::Json, nullptr, nullptr, false, false, nullptr, nullptr,
         "print show, diff, read, diff-modem and check as JSON (not diff of a table)"},
        {Option::Out, nullptr, "FILE", false, true, nullptr, "-o needs a file name",
         "read: save the values as a parameter file instead of printing them; a name\n"
         "ending in .csv appends the modem's row to that fleet table"},
        {Option::Each, nullptr, nullptr, false, false, nullptr, nullptr,
         "write, read -o FLEET.csv: go on with the next modem until interrupted"},
        {Option::Yes, nullptr, nullptr, false, false, nullptr, nullptr,
         "restore: do not ask; needed when standard input is not a terminal. Only\n"
         "the backup's own modem is restored so"},
        {Option::Place, nullptr, "usb:BBB:DDD", false, false, isPlace, "--place needs a bus place, usb:BBB:DDD",
         "restore: the modem at this bus place (as the list of modems shows it); one\n"
         "that is not the backup's own is written only when confirmed at the question"},
        {Option::Values, nullptr, "FILE", false, true, nullptr, "--values needs a table file",
         "station: a CSV table, one column named after a read-only parameter (the\n"
         "key, e.g. the serial number), the others after writable ones; each modem\n"
         "takes the row of its key, once per journal"},
        {Option::Next, nullptr, nullptr, false, false, nullptr, nullptr,
         "station: a table without a key column, its rows handed out in order; a\n"
         "restarted station goes on after the last row written"},
        {Option::Reuse, nullptr, nullptr, false, false, nullptr, nullptr,
         "station: a row already written may be written again"},
        {Option::NewBatch, nullptr, nullptr, false, false, nullptr, nullptr,
         "station: a table changed under a file name whose rows were written (the\n"
         "station refuses it, naming the rows changed) starts all the same, as a\n"
         "new batch whose rows are all handed out again"},
        {Option::Parallel, nullptr, "N", false, false, isCount, "--parallel needs a number of modems",
         "station: at most N modems at once"},
        // A server's address is no file: only a file is taken from where the tool was started.
        {Option::Journal, nullptr, "J", false, true, nullptr, "--journal needs a file or a postgresql:// address",
         "write, restore, station: journal the writes in J, an SQLite file or\n"
         "postgresql://user@host[:port]/database (default ./journal.sqlite)"},
        {Option::ShowSecrets, nullptr, nullptr, false, false, nullptr, nullptr,
         "print the values of secret parameters (PINs, passwords), in a fleet table\n"
         "too; they show as ***"},
        {Option::Wait, nullptr, "SEC", true, false, isSeconds, "--wait needs a number of seconds",
         "how long read, diff-modem, write and restore wait for a modem (default 30)"},
        // Handled by main too, which installs the message handler before anything logs.
        {Option::Verbose, nullptr, nullptr, true, false, nullptr, nullptr,
         "also print the program's log lines on standard error"},
        {Option::Help, Option::ShortHelp, nullptr, true, false, nullptr, nullptr, "this text"},
    };
    return options;
}

// Matches the whole word, case included; "-h" and "--help" lead to the same entry. The result
// points into the static table, so the caller must not delete it.
const ToolOption *findOption(const QString &text)
{
    for (const ToolOption &option : toolOptions()) {
        // The null test keeps options without an alias out of the second comparison.
        if (text == QLatin1String(option.name) || (option.alias && text == QLatin1String(option.alias)))
            return &option;
    }
    return nullptr;
}

// Builds one block per option, the label on the left and the help text from HelpColumn on.
QString optionsUsage()
{
    QString usage;
    for (const ToolOption &option : toolOptions()) {
        // The alias goes first, which gives "-h, --help".
        QString label = QLatin1String(option.alias ? option.alias : option.name);
        if (option.alias)
            label += QStringLiteral(", ") + QLatin1String(option.name);
        if (option.value)
            label += QLatin1Char(' ') + QLatin1String(option.value);
        const QString indent(HelpColumn, QLatin1Char(' '));
        QString lines = indent + QString::fromUtf8(option.help);
        // Help texts carry bare line breaks, so each continuation line gets the same indent as the
        // first.
        lines.replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
        // A long name stands on a line of its own, above its lines.
        const QString head = QStringLiteral("  ") + label;
        // A short label takes the place of as many leading blanks: "  -C FOLDER" has 11
        // characters, so 5 of the 16 blanks remain before the text. The test is strict because a
        // label of exactly 16, such as "  --show-secrets", would touch its help text.
        usage += head.size() < HelpColumn ? head + lines.mid(head.size()) : head + QLatin1Char('\n') + lines;
        usage += QLatin1Char('\n');
    }
    return usage;
}
