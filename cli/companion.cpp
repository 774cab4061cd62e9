/*
 * Turns the command line into one run of one command and returns its exit code. run() walks the
 * arguments once, gathers options and plain arguments into a CommandLine, and only then checks
 * that the chosen command accepts them, since options may stand before its name. With a working
 * folder given, paths are made absolute before the folder changes. The chosen command sits in
 * running while it works, which is how interrupt() reaches it. Bad input leaves through fail(),
 * before any command has started.
 */
#include "companion.h"

#include <QDir>
#include <QScopedValueRollback>
#include <QTextStream>

#include "command.h"
#include "options.h"
#include "commands/checkcommand.h"
#include "commands/diffcommand.h"
#include "commands/diffmodemcommand.h"
#include "commands/journalcommand.h"
#include "commands/readcommand.h"
#include "commands/restorecommand.h"
#include "commands/showcommand.h"
#include "commands/stationcommand.h"
#include "commands/writecommand.h"

namespace {

const char DefaultDescription[] = "./config/setupdevice.xml";

} // namespace

// The streams are kept as references, so both must outlive this object. The commands get this
// object as their parent, and the list holds plain pointers to them.
Companion::Companion(QTextStream &out, QTextStream &err, QObject *parent)
    : QObject(parent), out(out), err(err)
{
    commands = {new CheckCommand(out, err, this),   new ShowCommand(out, err, this),
                new DiffCommand(out, err, this),    new ReadCommand(out, err, this),
                new DiffModemCommand(out, err, this), new WriteCommand(out, err, this),
                new RestoreCommand(out, err, this), new JournalCommand(out, err, this),
                new StationCommand(out, err, this)};
}

QString Companion::usage() const
{
    QString lines;
    for (const Command *command : commands)
        lines += command->usage();
    // The two-argument arg() fills both places in one pass, so a percent sign in a command's own
    // usage text is not taken for a placeholder.
    return QStringLiteral(
        "usage: setupdevice-tool [-C FOLDER] [-d DESCRIPTION.xml] [--json] COMMAND [ARGUMENTS]\n"
        "\n"
        "Works on the files and modems of SetupDevice with the program's own reader, codec and\n"
        "flashing tool, from the working directory the program uses.\n"
        "\n"
        "commands:\n"
        "%1"
        "\n"
        "The modem commands use the flashing tool ./setupdevice.dll and the USB watcher exactly as the\n"
        "program does; start them from the program's working directory (or name it with -C), with the\n"
        "program closed.\n"
        "\n"
        "options:\n"
        "%2"
        "\n"
        "exit codes: 0 fine, 1 findings or differences, 2 usage or I/O error\n").arg(lines, optionsUsage());
}

Command *Companion::command(const QString &name) const
{
    for (Command *command : commands) {
        if (command->name() == name)
            return command;
    }
    return nullptr;
}

// Returns the exit code so that callers can print and leave in one statement. Usage errors pass a
// text with its own line break followed by the whole usage.
int Companion::fail(const QString &text)
{
    err << "setupdevice-tool: " << text << '\n';
    err.flush();
    return Command::UsageOrIoError;
}

// Does nothing before a command starts or after it has returned, as running is null then.
void Companion::interrupt()
{
    if (running)
        running->interrupt();
}

int Companion::run(const QStringList &arguments)
{
    CommandLine line;
    line.descriptionPath = QLatin1String(DefaultDescription);
    line.usage = usage();
    bool descriptionGiven = false;
    QString name;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // A command that reads its own line takes the rest of it.
        Command *own = name.isEmpty() ? command(argument) : nullptr;
        // Only the first plain argument can be such a command. Options before it are still read by
        // this loop, while everything behind it, even -C or a help option, goes to the command
        // unread.
        if (own && own->takesRestOfLine()) {
            name = argument;
            line.arguments = arguments.mid(i + 1);
            break;
        }
        const ToolOption *option = findOption(argument);
        if (!option) {
            if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-"))
                return fail(QStringLiteral("unknown option %1\n").arg(argument) + line.usage);
            if (name.isEmpty())
                name = argument;
            else
                line.arguments.append(argument);
            continue;
        }
        // Help ends the run at once with success, without a command being needed; an error further
        // left on the line has already won.
        if (qstrcmp(option->name, Option::Help) == 0) {
            out << line.usage;
            out.flush();
            return Command::Fine;
        }
        QString value;
        if (option->value) {
            // Steps onto the value, so the loop does not read it again as an argument. For an
            // option at the very end, i equals the size, given is false and value(i) yields an
            // empty string instead of reading out of range.
            const bool given = ++i < arguments.size();
            value = arguments.value(i);
            if (!given || (option->valid && !option->valid(value)))
                return fail(QLatin1String(option->needs) + QLatin1Char('\n') + line.usage);
        }
        if (qstrcmp(option->name, Option::WorkDir) == 0) {
            line.workDir = value;
        } else if (qstrcmp(option->name, Option::Description) == 0) {
            line.descriptionPath = value;
            descriptionGiven = true;
        } else if (qstrcmp(option->name, Option::Wait) == 0) {
            line.waitSeconds = value.toInt();
        } else if (!option->global) {
            // Kept for the check against the chosen command below. A global option without a
            // branch of its own above is accepted but not stored here.
            line.options.insert(QLatin1String(option->name), value);
        }
    }
    if (name.isEmpty())
        return fail(QStringLiteral("no command given\n") + line.usage);
    Command *chosen = command(name);
    if (!chosen)
        return fail(QStringLiteral("unknown command or wrong number of arguments: %1\n").arg(name) + line.usage);
    for (auto given = line.options.cbegin(); given != line.options.cend(); ++given) {
        if (chosen->options().contains(given.key()))
            continue;
        // Collects every command that does know the option, so that the message can point to the
        // right one.
        QStringList owners;
        for (const Command *command : qAsConst(commands)) {
            if (command->options().contains(given.key()))
                owners << command->name();
        }
        return fail(QStringLiteral("%1 is not an option of %2 (%3); it goes with %4\n")
                            .arg(given.key(), name, chosen->summary(), owners.join(QStringLiteral(", ")))
                    + line.usage);
    }
    if (!chosen->takesArguments(line.arguments.size()))
        return fail(QStringLiteral("unknown command or wrong number of arguments: %1\n").arg(name) + line.usage);

    if (!line.workDir.isEmpty()) {
        if (!chosen->takesRestOfLine()) {
            // Files named on the command line stay where the user was; the rest is the workspace's.
            const QDir here = QDir::current();
            // here is taken before the folder changes; resolving later would look for the user's
            // files in the workspace.
            const auto fromHere = [&here](const QString &path) { return QDir::cleanPath(here.absoluteFilePath(path)); };
            for (QString &path : line.arguments)
                path = fromHere(path);
            // Only options marked as paths are resolved. An empty value stays empty instead of
            // becoming the current folder, and an address with :// is no file path.
            for (auto given = line.options.begin(); given != line.options.end(); ++given) {
                const ToolOption *option = findOption(given.key());
                if (option->path && !given.value().isEmpty() && !given.value().contains(QLatin1String("://")))
                    given.value() = fromHere(given.value());
            }
            // The default description belongs to the workspace, a given one to the user's folder.
            // Started in /home/u with -C work, the default becomes
            // /home/u/work/config/setupdevice.xml, while -d my.xml becomes /home/u/my.xml.
            line.descriptionPath = fromHere(descriptionGiven ? line.descriptionPath
                                                             : line.workDir + QLatin1Char('/') + line.descriptionPath);
        }
        if (!QDir::setCurrent(line.workDir))
            return fail(QStringLiteral("%1: cannot work in this folder").arg(line.workDir));
    }
    // Puts running back to null on return, so a later interrupt cannot reach a command that has
    // finished.
    const QScopedValueRollback<Command *> current(running, chosen);
    return chosen->run(line);
}
