#ifndef STATIONFOLDER_H
#define STATIONFOLDER_H

#include <QString>

// The folder the station's file dialogs open in: the one last used, or home when it is gone.
namespace StationFolder {
QString last();
// Remembers the folder of path for the next dialog.
void remember(const QString &path);
} // namespace StationFolder

#endif // STATIONFOLDER_H
