#ifndef RAWNAMES_H
#define RAWNAMES_H

#include <QByteArray>
#include <QList>
#include <QString>

// The names in folder as the file system holds them, bytes and all: what shows a name's encoding.
QList<QByteArray> rawNames(const QString &folder);

#endif // RAWNAMES_H
