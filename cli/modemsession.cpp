#include "modemsession.h"

#include <QEventLoop>
#include <QTimer>

#include "files/journal.h"
#include "files/modelcatalog.h"
#include "link/threadusb.h"
#include "model/device.h"

namespace {

// How often a wait looks whether it may end.
const int WaitStepMs = 50;

// A text of the link that may span lines, on one line.
QString oneLine(const QString &text, const QString &joint)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(joint);
}

} // namespace

ModemSession::ModemSession(ModelCatalog &catalog, const QString &journalAddress, QObject *parent)
    : QObject(parent)
    , catalog(catalog)
    , link(new ThreadUSB(this))
{
    // The models, not only their idents: each modem's id is read with its own model's chip.
    link->setModels(catalog.devices());
    link->setJournalSource(JournalSource::Companion);
    if (!journalAddress.isEmpty())
        link->setJournal(journalAddress);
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
    connect(link, &ThreadUSB::operationFailed, this,
            [this](ThreadUSB::Operation, const QString &cause, const QString &advice) {
                m_failures.append(oneLine(cause, QStringLiteral("; ")) + QStringLiteral(". ")
                                  + oneLine(advice, QStringLiteral(" ")));
                failed = true;
            });
    connect(link, &ThreadUSB::refusedDevice, this, [this](const QString &reason) { m_refusal = reason; });
}

ModemSession::~ModemSession() = default;

void ModemSession::watchOnly(const QString &usbIdent)
{
    QList<Device *> models;
    for (Device *model : catalog.devices()) {
        if (model->ident(false) == usbIdent)
            models.append(model);
    }
    link->setModels(models);
}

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
    m_failures.clear();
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
    m_failures.clear();
    failed = false;
    link->readConfig();
    return !failed;
}

bool ModemSession::write()
{
    m_errors.clear();
    m_failures.clear();
    failed = false;
    link->writeConfig();
    return !failed;
}

bool ModemSession::writeImage(const QByteArray &image)
{
    m_errors.clear();
    m_failures.clear();
    failed = false;
    return link->writeImage(image) && !failed;
}

QString ModemSession::place() const
{
    return link->place();
}

QByteArray ModemSession::lastImage() const
{
    return link->lastImage();
}

QString ModemSession::lastBackup() const
{
    return link->lastBackup();
}

void ModemSession::stop()
{
    stopped = true;
}
