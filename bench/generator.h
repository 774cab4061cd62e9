#ifndef GENERATOR_H
#define GENERATOR_H

#include <QString>

// Writes a description file of `models` models, each with `parametrs` parameters spread over
// `tabs` tabs (one tab when tabs is 0) in `groups` groups per model. False when it cannot write.
bool writeDescription(const QString &path, int models, int parametrs, int tabs, int groups);

#endif // GENERATOR_H
