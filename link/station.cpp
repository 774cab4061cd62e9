#include "station.h"

#include <QCoreApplication>
#include <QMap>
#include <QThreadPool>
#include <QTimer>

#include "busplace.h"
#include "stationplan.h"
#include "stationrun.h"
#include "usbscan.h"
#include "files/journal.h"
#include "files/valuestable.h"
#include "model/device.h"

namespace {

const int PollMs = 200;
// How often results the journal did not take are offered to it again.
const int DeliveryMs = 15000;
// How often a station renews the claims of its runs and of its kept results: well within their time-out.
const int RenewalMs = 60000;
// "All at once" still has a bound: a hub holds far fewer.
const int MostRuns = 64;

} // namespace

Station::Station(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<StationResult>();
    qRegisterMetaType<Station::Stage>();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &Station::poll);
    deliveryTimer = new QTimer(this);
    connect(deliveryTimer, &QTimer::timeout, this, [this] { deliverLater(false); });
    renewalTimer = new QTimer(this);
    connect(renewalTimer, &QTimer::timeout, this, [this] {
        const QSharedPointer<StationPlan> shared = plan;
        if (shared)
            pool->tryStart([shared] { shared->renew(); });
    });
    pool = new QThreadPool(this);
}

Station::~Station()
{
    // Runs report to this object and use its bus: they end first.
    if (plan)
        plan->stopping = true;
    pool->waitForDone();
}

bool Station::prepare(const StationSetup &setup, QStringList *problems)
{
    plan.reset(new StationPlan);
    if (!usb.get())
        problems->append(QString::fromUtf8("Ошибка инициализации стека USB."));
    if (!plan->prepare(setup, problems) || !problems->isEmpty()) {
        plan.reset();
        return false;
    }
    pool->setMaxThreadCount(setup.parallel > 0 ? setup.parallel : MostRuns);
    return true;
}

QString Station::modelId() const
{
    return plan ? plan->modelId() : QString();
}

QStringList Station::fileValues() const
{
    return plan ? plan->fileValues() : QStringList();
}

int Station::tableRows() const
{
    return plan && plan->table() ? plan->table()->rowCount() : -1;
}

QString Station::stageText(Stage stage)
{
    switch (stage) {
    case Reading:
        return QString::fromUtf8("чтение");
    case Checking:
        return QString::fromUtf8("проверка");
    case BackingUp:
        return QString::fromUtf8("резервная копия");
    case Writing:
        return QString::fromUtf8("запись");
    case Verifying:
        return QString::fromUtf8("проверка записи");
    case Finished:
        break;
    }
    return QString::fromUtf8("завершён");
}

int Station::deliver(QStringList *conflicts)
{
    return plan ? plan->deliver(conflicts) : 0;
}

void Station::deliverLater(bool always)
{
    // Off this thread: a server that does not answer keeps a delivery waiting for seconds.
    const QSharedPointer<StationPlan> shared = plan;
    if (!shared || shared->undelivered() == 0)
        return;
    // The runs end before this object does (see the destructor).
    const auto job = [this, shared] {
        QStringList conflicts;
        shared->deliver(&conflicts);
        for (const QString &note : qAsConst(conflicts))
            QMetaObject::invokeMethod(this, [this, note] { emit conflictFound(note); }, Qt::QueuedConnection);
    };
    if (always)
        pool->start(job);
    else
        pool->tryStart(job);
}

void Station::settle()
{
    pool->waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QStringList Station::notices() const
{
    return plan ? plan->notices() : QStringList();
}

QStringList Station::conflictsAtStart() const
{
    return plan ? plan->conflictsAtStart() : QStringList();
}

int Station::undelivered() const
{
    return plan ? plan->undelivered() : 0;
}

QString Station::outboxFolder() const
{
    return plan ? plan->outboxFolder() : QString();
}

QString Station::portOf(const QString &place) const
{
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        if (placeText(it.key()) == place)
            return it.value();
    }
    return QString();
}

QString Station::journalName() const
{
    return plan ? plan->journal()->displayName() : QString();
}

void Station::start()
{
    // After a stop, only once its runs have finished.
    if (!plan || running || !runs.isEmpty())
        return;
    running = true;
    plan->stopping = false;
    poll();
    // Kept polling after a stop: unplugs are still told.
    timer->start(PollMs);
    deliveryTimer->start(DeliveryMs);
    // Kept after a stop: results in the outbox hold their claims until delivered.
    renewalTimer->start(RenewalMs);
}

void Station::stop()
{
    if (!running)
        return;
    running = false;
    if (plan)
        plan->stopping = true;
    // Not served yet: a later start serves them.
    for (const quint16 where : qAsConst(waiting)) {
        present.remove(where);
        emit modemNotServed(placeText(where));
    }
    waiting.clear();
    if (runs.isEmpty())
        endStop();
}

void Station::endStop()
{
    // The last results the journal missed are offered to it once more, off this thread.
    deliverLater(true);
    emit stopped();
}

void Station::poll()
{
    // A set-up that failed again leaves nothing to watch for.
    if (!plan)
        return;
    QVector<UsbPresence> devices;
    if (!scanUsb(usb.get(), &devices))
        return;
    // By place: modems found by one poll arrive in the order of their places.
    QMap<quint16, QString> found;
    QHash<quint16, QString> foundPorts;
    for (const UsbPresence &device : qAsConst(devices)) {
        if (device.descriptorError < 0 || !plan->watches(device.usbKey))
            continue;
        found.insert(device.where, device.usbKey);
        foundPorts.insert(device.where, device.port);
    }
    // A modem unplugged is forgotten: plugged in again, it is a new modem.
    for (auto it = present.begin(); it != present.end();) {
        if (found.contains(it.key())) {
            ++it;
            continue;
        }
        waiting.removeAll(it.key());
        ports.remove(it.key());
        emit modemLeft(placeText(it.key()));
        it = present.erase(it);
    }
    if (!running)
        return;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (present.contains(it.key()))
            continue;
        present.insert(it.key(), it.value());
        ports.insert(it.key(), foundPorts.value(it.key()));
        waiting.append(it.key());
        emit modemArrived(placeText(it.key()));
    }
    launch();
}

void Station::launch()
{
    const int most = pool->maxThreadCount();
    while (running && !waiting.isEmpty() && runs.size() < most) {
        const quint16 where = waiting.takeFirst();
        runs.insert(where);
        pool->start(new StationRun(this, plan, usb.get(), where, present.value(where), ports.value(where)));
    }
}

void Station::onFinished(const StationResult &result)
{
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        if (placeText(*it) == result.place) {
            runs.erase(it);
            break;
        }
    }
    emit stageChanged(result.place, Finished);
    emit modemFinished(result);
    if (running) {
        launch();
    } else if (runs.isEmpty()) {
        endStop();
    }
}
