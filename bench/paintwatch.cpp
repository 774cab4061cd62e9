// Preloaded into a Qt program: once its first window has been painted, the process ends at once,
// so the time to that moment and the peak memory up to it are what the parent measures.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

namespace {

class PaintWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            // The rest of this paint pass runs first; the timer fires when it is done.
            QTimer::singleShot(0, [] { _exit(0); });
        }
        return false;
    }

private:
    bool m_seen = false;
};

void installWatch()
{
    qApp->installEventFilter(new PaintWatch(qApp));
}

// Runs when the program's QApplication is constructed.
__attribute__((constructor)) void registerWatch()
{
    qAddPreRoutine(installWatch);
}

} // namespace
