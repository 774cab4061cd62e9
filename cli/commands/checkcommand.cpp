/*
 * Runs a DescriptionChecker over one description file and prints what it found, as text lines or
 * as one JSON object. The constructor fills in the fields from which Command builds the usage and
 * checks the argument count. run() returns UsageOrIoError if the checker cannot run, and otherwise
 * tells by its exit code whether there were findings.
 */
#include "checkcommand.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "cli/descriptionchecker.h"
#include "cli/options.h"

CheckCommand::CheckCommand(QTextStream &out, QTextStream &err, QObject *parent)
    : Command(out, err, parent)
{
    m_name = QStringLiteral("check");
    m_summary = QStringLiteral("check a description file as the program reads it");
    m_forms = {{QStringLiteral("[DESCRIPTION.xml]"),
                QStringLiteral("report what the program would silently accept or fail on,\n"
                               "as FILE:LINE: error|warning: TEXT")}};
    m_options = QStringList{QLatin1String(Option::Json)};
    m_maxArguments = 1;
}

int CheckCommand::run(const CommandLine &line)
{
    // m_minArguments stays 0, so the line may name no file; then the description file given to the
    // tool as a whole is checked.
    const QString path = line.arguments.value(0, line.descriptionPath);
    DescriptionChecker checker(path);
    if (!checker.run())
        return fail(QStringLiteral("%1: cannot open the description file").arg(path));
    const QList<Finding> findings = checker.findings();
    if (line.has(Option::Json)) {
        QJsonArray list;
        for (const Finding &finding : findings)
            list.append(QJsonObject{{QStringLiteral("file"), path},
                                    {QStringLiteral("line"), finding.line},
                                    {QStringLiteral("severity"), finding.error ? QStringLiteral("error")
                                                                               : QStringLiteral("warning")},
                                    {QStringLiteral("text"), finding.text}});
        printJson(QJsonObject{{QStringLiteral("file"), path},
                              {QStringLiteral("models"), checker.modelCount()},
                              {QStringLiteral("findings"), list}});
    } else {
        for (const Finding &finding : findings)
            out << path << ':' << finding.line << ": " << (finding.error ? "error" : "warning") << ": "
                << finding.text << '\n';
        out.flush();
    }
    // A warning counts here as much as an error: one finding of either kind makes the exit code 1,
    // in text and in JSON alike.
    return findings.isEmpty() ? Fine : Findings;
}
