#ifndef QTTRANSLATIONS_H
#define QTTRANSLATIONS_H

class QCoreApplication;

// Puts Qt's own Russian texts (qtbase_ru) on app, so standard dialogs and buttons speak Russian.
// False when the translation is not installed; Qt's English texts stay then.
bool installQtTranslations(QCoreApplication *app);

#endif // QTTRANSLATIONS_H
