#include "qttranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

bool installQtTranslations(QCoreApplication *app)
{
    // Only Qt's contexts are in it: the program's own texts, Russian already, pass untouched.
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ru"), folder)) {
        qWarning() << "Нет переводов Qt на русский язык в" << folder;
        return false;
    }
    translator->setParent(app);
    return app->installTranslator(translator.release());
}
