#ifndef OWNERFOLDER_H
#define OWNERFOLDER_H

#include <QByteArray>

// Makes the folder for its owner alone (0700) or, when it is there and ours, sets it so whatever the umask
// made of it; a link to a folder elsewhere is left as the user made it. 0, or the errno value saying why not.
// For what holds PINs and passwords: backups, results waiting for the journal.
int makeOwnerOnlyFolder(const QByteArray &name);

#endif // OWNERFOLDER_H
