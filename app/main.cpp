/*
 * Starts the program: sets up logging, translations, names and style, lets the window read the
 * description, then joins window and link and hands control to the event loop. The application
 * object must exist before the window, and the settings path is set before the window is made. A
 * description that cannot be read ends the run with a message and code -1, before a link exists.
 */
#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include "files/appbasename.h"
#include "devicelinkwiring.h"
#include "messagehandler.h"
#include "qttranslations.h"
#include "ui/messagebox.h"
#include "ui/setupdevice.h"
#include "stylesheet.h"
#include "link/threadusb.h"

int main(int argc, char *argv[])
{
    // The log handler needs the base name before anything can log.
    appBaseName = QFileInfo(QString::fromUtf8(argv[0])).baseName();
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
    // Before any window: standard dialogs and buttons take their texts when made.
    installQtTranslations(&app);
    Q_INIT_RESOURCE(resources);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("korvane.ru"));
    QCoreApplication::setApplicationName(QStringLiteral("Setup Device"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("./config/"));
    app.setStyleSheet(applicationStyleSheet());

    SetupDevice window(nullptr);
    if (!window.isConfigRead()) {
        execMessageBox(QString(),
                       QStringLiteral("При обработке конфигурационного файла, возникла непредвиденная ошибочная ситуация\n%1/config/")
                                       .arg(QCoreApplication::applicationDirPath())
                               + appBaseName + QStringLiteral(".xml"),
                       QMessageBox::Critical);
        return -1;
    }

    // Declared after the window, so it is destroyed first, while the window it is connected to
    // still exists.
    ThreadUSB link(nullptr);
    wireDeviceLink(&link, &window);

    window.show();
    return app.exec();
}
