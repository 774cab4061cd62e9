#ifndef COMPANION_H
#define COMPANION_H

#include <QObject>
#include <QStringList>

class Device;
class QJsonObject;
class QTextStream;

// setupdevice-tool: the program's description file, parameter files and modems on the command line.
class Companion : public QObject
{
    Q_OBJECT
public:
    enum ExitCode { Fine = 0, Findings = 1, UsageOrIoError = 2 };

    Companion(QTextStream &out, QTextStream &err, QObject *parent = nullptr);

    // arguments without the program name.
    int run(const QStringList &arguments);
    static QString usage();

private:
    int check(const QString &path);
    int show(const QString &path);
    int diff(const QString &pathA, const QString &pathB);

    int fail(const QString &text);
    void printJson(const QJsonObject &object);
    void printValues(Device *device);

    QTextStream &out;
    QTextStream &err;
    QString descriptionPath;
    bool json = false;
};

#endif // COMPANION_H
