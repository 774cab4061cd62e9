#include "modemsession.h"

#include <QEventLoop>
#include <QTimer>

#include "modelcatalog.h"
#include "link/threadusb.h"
#include "model/device.h"

namespace {

// How often a wait looks whether it may end.
const int WaitStepMs = 50;

} // namespace

ModemSession::ModemSession(ModelCatalog &catalog, QObject *parent)
    : QObject(parent)
    , catalog(catalog)
    , link(new ThreadUSB(this))
{
    // The models, not only their idents: each modem's id is read with its own model's chip.
    link->setModels(catalog.devices());
    connect(link, &ThreadUSB::connectedDevice, this, &ModemSession::onConnected);
    connect(link, &ThreadUSB::attachedDevice, this, &ModemSession::onAttached);
    connect(link, &ThreadUSB::disconnectedDevice, this, [this] {
        attached = nullptr;
        gone = true;
    });
    // The link keeps polling on its own timer; a session starts with no modem seen.
    gone = true;
    connect(link, &ThreadUSB::error, this, [this](const QString &text) {
        // A poll that keeps failing on the same modem says the same thing again and again.
        if (!m_errors.contains(text))
            m_errors.append(text);
        failed = true;
    });
    connect(link, &ThreadUSB::message, this, [this](const QString &text) { m_messages.append(text); });
}

ModemSession::~ModemSession() = default;

void ModemSession::onConnected(const QString &ident)
{
    // As the window does: the model of the announced ident is handed back to be attached.
    Device *model = catalog.byIdent(ident);
    if (model)
        link->setupDevice(model);
}

void ModemSession::onAttached(const QString &id)
{
    // As the window does: the model of the id found in the modem is read.
    Device *model = catalog.byId(id);
    arrived = true;
    gone = false;
    if (!model) {
        m_errors.append(QStringLiteral("the modem holds the id \"%1\", which names no model").arg(id));
        return;
    }
    failed = false;
    link->readConfig();
    attached = failed ? nullptr : model;
}

bool ModemSession::waitFor(const bool &condition, int timeoutMs)
{
    QEventLoop loop;
    QTimer step;
    int waited = 0;
    connect(&step, &QTimer::timeout, &loop, [&] {
        waited += WaitStepMs;
        if (condition || stopped || (timeoutMs >= 0 && waited >= timeoutMs))
            loop.quit();
    });
    step.start(WaitStepMs);
    if (!condition && !stopped)
        loop.exec();
    return condition && !stopped;
}

Device *ModemSession::waitForModem(int timeoutMs)
{
    m_errors.clear();
    m_messages.clear();
    arrived = false;
    attached = nullptr;
    if (!waitFor(arrived, timeoutMs))
        return nullptr;
    return attached;
}

bool ModemSession::waitUntilGone()
{
    return waitFor(gone, -1);
}

bool ModemSession::read()
{
    m_errors.clear();
    failed = false;
    link->readConfig();
    return !failed;
}

bool ModemSession::write()
{
    m_errors.clear();
    m_messages.clear();
    failed = false;
    link->writeConfig();
    return !failed;
}

void ModemSession::stop()
{
    stopped = true;
}
