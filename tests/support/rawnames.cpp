/*
 * Reads the folder through readdir and keeps each name undecoded, "." and ".." included; a folder
 * that cannot be opened yields an empty list.
 */
#include "rawnames.h"

#include <dirent.h>

#include <QFile>

QList<QByteArray> rawNames(const QString &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir))
            names.append(QByteArray(entry->d_name));
        ::closedir(dir);
    }
    return names;
}
