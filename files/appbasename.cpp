/*
 * Defines the shared base name and the value it starts with.
 */
#include "appbasename.h"

QString appBaseName = QStringLiteral("setupdevice");
