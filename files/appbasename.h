#ifndef APPBASENAME_H
#define APPBASENAME_H

#include <QString>

// Base name of the program file: names ./config/<name>.xml, ./config/<name>.ini,
// log/<name>.log and the flashing tool ./<name>.dll, all under the working directory. It names
// the workspace's files, so it lives with them, below every folder that opens one; main sets it.
extern QString appBaseName;

#endif // APPBASENAME_H
