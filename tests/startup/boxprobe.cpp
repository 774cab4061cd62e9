/*
 * Polls the host application from a timer until its active modal widget is a visible message box,
 * then writes the icon, title, text and button labels to the file named by BOXPROBE_OUT. Qt loads
 * it as a generic plugin through the environment, so the watched program runs unchanged.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QTimer>

// Watches the program it is loaded into and writes down the first message box it shows.
class BoxProbe : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "boxprobe.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        auto *watcher = new QObject;
        auto *timer = new QTimer(watcher);
        connect(timer, &QTimer::timeout, watcher, [timer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopping first keeps a later tick from overwriting the record, since the file is
            // opened for writing from its start.
            timer->stop();
            QStringList buttons;
            for (const QAbstractButton *button : box->buttons())
                buttons << button->text();
            QFile out(qEnvironmentVariable("BOXPROBE_OUT"));
            if (out.open(QIODevice::WriteOnly))
                out.write(QStringLiteral("icon=%1\ntitle=%2\ntext=%3\nbuttons=%4\n")
                                  .arg(QString::number(box->icon()), box->windowTitle(), box->text(),
                                       buttons.join(QLatin1Char(',')))
                                  .toUtf8());
        });
        timer->start(20);
        return watcher;
    }
};

#include "boxprobe.moc"
