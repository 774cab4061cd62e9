#ifndef COMMAND_H
#define COMMAND_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

class Device;
class ModelCatalog;
class QJsonObject;
class QTextStream;

// What the tool's line gives a command: its arguments, its options and those every command shares.
struct CommandLine
{
    // After the command's name, without the options; files named in them are where the tool was started.
    QStringList arguments;
    // The options given, by the name they are typed with; a switch's value is empty.
    QHash<QString, QString> options;
    QString descriptionPath;
    // The program's working directory, when it is not the one the tool was started in.
    QString workDir;
    int waitSeconds = 30;
    // The tool's whole usage, printed below a refusal of the line.
    QString usage;

    bool has(const char *option) const { return options.contains(QLatin1String(option)); }
    QString value(const char *option) const { return options.value(QLatin1String(option)); }
};

// One command of setupdevice-tool: its name, what it does, the options it takes and its run.
class Command : public QObject
{
    Q_OBJECT
public:
    enum ExitCode { Fine = 0, Findings = 1, UsageOrIoError = 2 };

    Command(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    QString name() const { return m_name; }
    // One line on what it does.
    QString summary() const { return m_summary; }
    // The options it takes beside the global ones, as typed.
    QStringList options() const { return m_options; }
    // Its lines in the tool's usage: each form of its line, what it does below or beside it.
    QString usage() const;
    // Its forms as usage lines of their own.
    QString synopsis() const;
    bool takesArguments(int count) const { return count >= m_minArguments && count <= m_maxArguments; }
    // Whether everything after its name is its own, options included, to read as it likes.
    bool takesRestOfLine() const { return m_restOfLine; }

    virtual int run(const CommandLine &line) = 0;

public slots:
    // Ends a wait for a modem, or a loop over modems, at the next chance.
    virtual void interrupt() {}

protected:
    struct Form
    {
        QString arguments;
        QString text;
    };

    // Prints "setupdevice-tool: text" on standard error; UsageOrIoError.
    int fail(const QString &text);
    void printJson(const QJsonObject &object);
    // The description file, then the parameter file in a model of it; null with the reason.
    // A values table is told by its suffix: parameter files are XML whatever their name.
    static bool isTablePath(const QString &path);
    static Device *openParametrFile(ModelCatalog &catalog, const QString &descriptionPath, const QString &path,
                                    QString *error);

    QTextStream &out;
    QTextStream &err;
    QString m_name;
    QString m_summary;
    QList<Form> m_forms;
    QStringList m_options;
    int m_minArguments = 0;
    int m_maxArguments = 0;
    bool m_restOfLine = false;
};

#endif // COMMAND_H
