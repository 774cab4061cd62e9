#ifndef MAKEHELPURL_H
#define MAKEHELPURL_H

#include <QString>

// URL text of a help location: http:// addresses unchanged, anything else a file
// under the working directory ("file:///" and the absolute path).
QString makeHelpUrl(const QString &location);

#endif // MAKEHELPURL_H
