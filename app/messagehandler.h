#ifndef MESSAGEHANDLER_H
#define MESSAGEHANDLER_H

#include <QtGlobal>
#include <QString>

// A log past this size when a run first opens it is moved to <name>.log.1 and a new one begins.
constexpr qint64 logSizeLimit = 5 * 1024 * 1024;

// Qt message handler: stamps every message and appends it to log/<appBaseName>.log.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
// Names the log log/<name>.log instead, for a program that shares the workspace; before the first message.
void setLogName(const QString &name);

#endif // MESSAGEHANDLER_H
