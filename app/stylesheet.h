#ifndef STYLESHEET_H
#define STYLESHEET_H

#include <QString>

// The application style sheet: seventeen rules, concatenated without separators.
QString applicationStyleSheet();

#endif // STYLESHEET_H
