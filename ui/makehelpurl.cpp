#include "makehelpurl.h"

#include <QDir>

QString makeHelpUrl(const QString &location)
{
    if (location.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return location;
    QString path = QDir::currentPath() + QLatin1Char('/') + location;
    // An absolute path already starts with "/": fold it so the URL has exactly three slashes.
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return QStringLiteral("file:///") + path;
}
