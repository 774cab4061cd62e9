/*
 * Starts the modem station: enters the working folder, opens the way for logging, reads the
 * command line, shows the window and gives it the files to use. The order matters, because
 * relative paths change their meaning once the folder is entered. The -C option is therefore met
 * twice, by hand before Qt starts and again by the parser, which must know it to accept it.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "files/appbasename.h"
#include "app/messagehandler.h"
#include "app/qttranslations.h"
#include "app/stylesheet.h"
#include "link/terminalinterrupt.h"
#include "ui/stationwindow.h"

int main(int argc, char *argv[])
{
    // Files named on the command line are taken from here; the workspace (-C) is entered before the log opens.
    const QString startedIn = QDir::currentPath();
    // The bound keeps argv[i + 1] a real argument; a trailing -C without a folder is left to the
    // parser, which reports the missing value. Several -C are entered in turn, each relative to
    // the one before.
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-C") == 0 && chdir(argv[i + 1]) != 0) {
            fprintf(stderr, "Нет папки %s\n", argv[i + 1]);
            return 2;
        }
    }
    // A log of its own; the workspace's other files (description, settings, flashing tool) are the program's.
    setLogName(QFileInfo(QString::fromUtf8(argv[0])).baseName());
    // Installed before QApplication exists, so messages from its construction pass through the
    // handler too.
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
    qInfo().noquote() << QStringLiteral("Станция:") << QCoreApplication::arguments().mid(1).join(QLatin1Char(' '));
    installQtTranslations(&app);
    Q_INIT_RESOURCE(resources);
    app.setStyleSheet(applicationStyleSheet());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Станция записи модемов: каждый модем, подключённый к шине, читается, проверяется и получает\n"
        "значения файла параметров (и строку таблицы значений), с резервной копией и записью в журнал."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("ФАЙЛ.sdp"), QStringLiteral("Файл параметров, который получает каждый модем."),
                                 QStringLiteral("[ФАЙЛ.sdp]"));
    const QCommandLineOption values(QStringLiteral("values"),
                                    QStringLiteral("Таблица значений (CSV) со строкой для каждого модема."),
                                    QStringLiteral("ТАБЛИЦА.csv"));
    const QCommandLineOption next(QStringLiteral("next"),
                                  QStringLiteral("Строки таблицы без столбца-ключа раздаются по порядку."));
    const QCommandLineOption newBatch(QStringLiteral("new-batch"),
                                      QStringLiteral("Таблица, изменённая под именем, по которому уже записывали "
                                                     "модемы, начинается новой партией, без вопроса."));
    const QCommandLineOption folder(QStringLiteral("C"),
                                    QStringLiteral("Рабочая папка программы (описание моделей, настройки, журнал); "
                                                   "файлы командной строки берутся из текущей папки."),
                                    QStringLiteral("ПАПКА"));
    // The folder option is declared for the parser and the help text only; its value was already
    // used above.
    parser.addOptions({values, next, newBatch, folder});
    // Ends the process by itself on --help, an unknown option or a missing value.
    parser.process(app);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        fprintf(stderr, "%s\n", qPrintable(QStringLiteral("Лишние аргументы: %1").arg(files.mid(1).join(QLatin1Char(' ')))));
        return 2;
    }
    // Started in /home/u with -C /srv/station, "a.sdp" still means /home/u/a.sdp; an absolute path
    // stays as given. An empty path tells the code below that nothing was named.
    const QDir from(startedIn);
    const QString filePath = files.isEmpty() ? QString() : from.absoluteFilePath(files.first());
    const QString tablePath = parser.isSet(values) ? from.absoluteFilePath(parser.value(values)) : QString();

    StationWindow window;
    // Ctrl+C in the terminal that started the station ends it as the window's close does, after the writes.
    TerminalInterrupt interrupt;
    // The interrupt object is declared after the window, so it is destroyed first and cannot
    // signal a window that is gone.
    QObject::connect(&interrupt, &TerminalInterrupt::received, &window, &StationWindow::interrupt);
    window.show();
    if (!filePath.isEmpty() || !tablePath.isEmpty()) {
        // Inside the event loop: a warning about the file shows over the window.
        QTimer::singleShot(0, &window, [&] {
            // The references captured here stay valid, since main's locals live until exec()
            // returns.
            window.useFiles(filePath, tablePath, parser.isSet(next), parser.isSet(newBatch));
        });
    } else {
        QTimer::singleShot(0, &window, &StationWindow::offerLast);
    }
    return app.exec();
}
