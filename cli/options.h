#ifndef OPTIONS_H
#define OPTIONS_H

#include <QList>
#include <QString>

// The options of the tool's line as they are typed, each named here once.
namespace Option {
constexpr char WorkDir[] = "-C";
constexpr char Description[] = "-d";
constexpr char Json[] = "--json";
constexpr char Out[] = "-o";
constexpr char Each[] = "--each";
constexpr char Yes[] = "--yes";
constexpr char Place[] = "--place";
constexpr char Values[] = "--values";
constexpr char Next[] = "--next";
constexpr char Reuse[] = "--reuse";
constexpr char NewBatch[] = "--new-batch";
constexpr char Parallel[] = "--parallel";
constexpr char Journal[] = "--journal";
constexpr char ShowSecrets[] = "--show-secrets";
constexpr char Wait[] = "--wait";
constexpr char Verbose[] = "-v";
constexpr char Help[] = "--help";
constexpr char ShortHelp[] = "-h";
} // namespace Option

// An option of the tool's line: how it is typed, the value it takes and what the usage says of it.
struct ToolOption
{
    const char *name;
    const char *alias;                   // another way to type it; null when none
    const char *value;                   // the value's name in the usage; null for a switch
    bool global;                         // taken with any command; the others only by the commands that name them
    bool path;                           // its value names a file, taken from where the tool was started
    bool (*valid)(const QString &value); // null: any value
    const char *needs;                   // why a missing or bad value is refused
    const char *help;                    // the usage's lines for it, without their indent
};

// Every option, in the usage's order.
const QList<ToolOption> &toolOptions();
// The option typed as text; null when there is none.
const ToolOption *findOption(const QString &text);
// The options part of the usage, every option with its lines.
QString optionsUsage();
// A bus place as the user types it, usb:BBB:DDD with or without leading zeros; 0 when it is none.
quint16 placeWhere(const QString &text);

#endif // OPTIONS_H
