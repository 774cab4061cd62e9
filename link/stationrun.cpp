/*
 * Takes one modem through its whole run on a pool thread: read, identify, check, claim a table
 * row, write, and report. serve() does the work and leaves at the first obstacle with a filled
 * result, which run() posts to the station's thread. The plan is shared with the other runs, while
 * the catalog, model and tool belong to this run alone. A claimed row is protected by a scope
 * guard until the write's finisher takes the claim over. The stop flag is looked at before the
 * claim and again through the write's hold-back.
 */
#include "stationrun.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QScopeGuard>

#include "busplace.h"
#include "flashertool.h"
#include "modemwrite.h"
#include "stationplan.h"
#include "files/eeprombackup.h"
#include "files/journal.h"
#include "files/modelcatalog.h"
#include "files/settingsstore.h"
#include "files/valuestable.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "model/parametr.h"

namespace {

// How a write ended, as the station's log and journal tell it.
QString stationReason(const ModemWrite::Result &result)
{
    // Only the stages before the first write may say that nothing was written; a failure during
    // Writing leaves the modem's state open, so its text makes no such promise.
    switch (result.stage) {
    case ModemWrite::BackingUp:
    case ModemWrite::Journaling:
        return result.cause + QString::fromUtf8("; в модем ничего не записано");
    case ModemWrite::Writing:
        return QString::fromUtf8("не записан: %1").arg(result.cause);
    case ModemWrite::HeldBack:
    case ModemWrite::ReadingBack:
    case ModemWrite::Comparing:
    case ModemWrite::Written:
        break;
    }
    return result.cause;
}

} // namespace

StationRun::StationRun(Station *station, QSharedPointer<StationPlan> plan, libusb_context *context, quint16 where,
                       const QString &usbKey, const QString &port)
    : station(station), plan(std::move(plan)), context(context), where(where), usbKey(usbKey), port(port)
{
    // The pool deletes this object once run() returns, so nothing may keep a pointer to it. That
    // is why the queued lambdas capture copies and the station, not this.
    setAutoDelete(true);
}

void StationRun::run()
{
    StationResult result = serve();
    // One line per modem, whatever line breaks a server's message brought.
    result.reason = result.reason.simplified();
    // onFinished() touches the station's unlocked containers and so must run on its thread. The
    // station has to outlive its runs, since the pointer is used here without a check.
    Station *const target = station;
    QMetaObject::invokeMethod(target, [target, result] { target->onFinished(result); }, Qt::QueuedConnection);
}

// Events posted from one thread to one receiver keep their order, so the station sees the stages
// in sequence and before the final result.
void StationRun::tell(Station::Stage stage)
{
    Station *const target = station;
    const QString place = placeText(where);
    qDebug().noquote() << QStringLiteral("%1: %2").arg(place, Station::stageText(stage));
    QMetaObject::invokeMethod(target, [target, place, stage] { emit target->stageChanged(place, stage); },
                              Qt::QueuedConnection);
}

// Not a mere test: when it returns true it has already marked the result as refused and set the
// reason.
bool StationRun::stoppedBefore(StationResult &result) const
{
    if (!plan->stopping)
        return false;
    result.outcome = StationResult::Refused;
    result.reason = QString::fromUtf8("станция остановлена — модем не тронут");
    return true;
}

StationResult StationRun::serve()
{
    StationResult result;
    result.place = placeText(where);
    result.port = port;
    result.keyName = plan->keyName();
    FlasherTool tool(context);

    tell(Station::Reading);
    // An empty text is the sign of a failed read. The outcome is Failed by default, so this return
    // and the next set only the reason; neither leaves a journal entry.
    const QString text = tool.readEeprom(plan->chipFor(usbKey), where);
    if (text.isEmpty()) {
        result.reason = QString::fromUtf8("не прочитан: %1").arg(tool.cause());
        return result;
    }
    QByteArray before(ImageSize, Qt::Uninitialized);
    hexToImage(text, before.data(), ImageSize);

    tell(Station::Checking);
    // The image stays unchanged from here on: identification, the search for an earlier write and
    // the write itself all start from this one read.
    result.model = ModemImage::modelId(before);
    // Each run has models of its own: a model is not shared between threads.
    ModelCatalog catalog;
    QString error;
    // A filled copy is passed in, where prepare() passed an empty one to be filled, so each run
    // parses the same bytes.
    QByteArray description = plan->description();
    Device *model = catalog.readQuietly(plan->setup().descriptionPath, &description, &error)
            ? catalog.loadParametrFile(plan->setup().filePath, &error) : nullptr;
    if (!model) {
        result.reason = error;
        return result;
    }
    // Another model's modem is named by its own fields, and only read.
    Device *own = result.model == model->id() ? model : catalog.byId(result.model);
    // Stays null when the description lacks the modem's model or that model has no read-only
    // parameter of this name; the uses below allow for it.
    Parametr *keyParametr = nullptr;
    for (Parametr *parametr : own ? own->parametrs() : QList<Parametr *>()) {
        if (parametr->isReadOnly()) {
            // The page of this modem: its own read-only values.
            parametr->setValue(parametrFromImage(before.constData(), own->baseOffset(), parametr));
            if (parametr->name() == result.keyName && !keyParametr)
                keyParametr = parametr;
        }
    }
    // The displayed form, for the result and the window; claimRow() gets value() instead, to match
    // the table's key.
    result.key = keyParametr ? keyParametr->shownValue() : QString();
    {
        Station *const target = station;
        // A copy, because this thread goes on changing result while the signal waits in the
        // station's queue.
        const StationResult known = result;
        QMetaObject::invokeMethod(target, [target, known] {
            emit target->modemIdentified(known.place, known.model, known.keyName, known.key);
        }, Qt::QueuedConnection);
    }

    JournalEntry entry;
    entry.time = QDateTime::currentDateTime();
    entry.host = Journal::hostName();
    entry.user = Journal::userName();
    entry.source = plan->setup().source;
    entry.place = result.place;
    entry.port = port;
    entry.portName = SettingsStore::instance()->socketName(port);
    entry.model = result.model;
    // This text identifies the modem in the journal: writtenBefore() searches by it, and the claim
    // carries it so that claimRow() can recognise the same modem plugged back.
    entry.modem = own ? ModemImage::readOnlyValues(own, before) : QString();
    if (const ValuesTable *table = plan->table()) {
        entry.table = table->fileName();
        entry.batch = table->batchId();
    }
    Journal *const journal = plan->journal();
    // A refusal is journaled too; a journal that fails then only costs the line its record.
    const auto refuse = [&](const QString &reason) {
        result.outcome = StationResult::Refused;
        result.reason = reason;
        entry.result = JournalResult::Refused;
        entry.error = reason;
        QString ignored;
        journal->add(entry, &ignored);
        return result;
    };

    if (plan->table() && plan->table()->keyColumn() >= 0 && keyParametr)
        entry.key = keyParametr->value();
    if (own != model)
        return refuse(QString::fromUtf8("другая модель (%1) — не тронут").arg(result.model));
    // Asked before a row is claimed, so a stop at this point takes nothing from the table.
    if (stoppedBefore(result))
        return refuse(result.reason);

    // Must precede the claim: a table without a key gives any modem the next row, so one already
    // written with row 3 would otherwise come back and use up row 4.
    const QString written = plan->writtenBefore(result.key, entry.modem, before, model);
    if (!written.isEmpty())
        return refuse(written + QString::fromUtf8(" — не тронут"));
    QString refusal;
    JournalClaim claim;
    claim.modem = entry.modem;
    claim.port = port;
    const int row = plan->claimRow(keyParametr ? keyParametr->value() : QString(), &claim, &refusal);
    if (!refusal.isEmpty())
        return refuse(refusal + QString::fromUtf8(" — не тронут"));
    // Until an entry takes it over, a claim goes back when the run ends.
    auto releaseRow = qScopeGuard([&] { plan->releaseRow(claim); });
    // A negative row with no refusal means there is no table, and the modem gets the file's values
    // as they are.
    if (row >= 0) {
        plan->table()->apply(row, model);
        result.row = row + 1;
        entry.row = row + 1;
        entry.key = keyParametr && plan->table()->keyColumn() >= 0 ? keyParametr->value() : QString();
        // Checked after apply(), when the row's values are in the model. A refusal here leaves
        // through the guard, which gives the row back.
        const QStringList invalid = model->invalidFields();
        if (!invalid.isEmpty())
            return refuse(invalid.join(QStringLiteral("; ")));
    }

    ModemWrite write(tool, journal);
    // Only these three stages are passed on; the others change nothing in the window.
    write.setStageHook([this](ModemWrite::Stage stage) {
        if (stage == ModemWrite::BackingUp)
            tell(Station::BackingUp);
        else if (stage == ModemWrite::Writing)
            tell(Station::Writing);
        else if (stage == ModemWrite::ReadingBack)
            tell(Station::Verifying);
    });
    // An empty string lets the write go ahead. When stopping, stoppedBefore() also sets the
    // outcome to Refused through the captured result.
    write.setHoldBack([this, &result] { return stoppedBefore(result) ? result.reason : QString(); });
    bool kept = false;
    // The guard is dismissed first, since finishEntry() ends the claim or leaves it to the outbox,
    // and releasing it as well would free the row too early. If the finisher is not called, the
    // guard stays armed and the row goes back.
    write.setFinisher([&](const ModemWrite::Result &done, QString *why) {
        // From here on the entry's result ends the claim.
        releaseRow.dismiss();
        return plan->finishEntry(done.entry, ModemWrite::journalResult(done), stationReason(done), claim,
                                 result.place, &kept, why, &result.conflict);
    });
    const ModemWrite::Result done = write.write(model, where, before, ModemImage::written(model, before), entry);
    result.backup = done.backup;
    // The outcome changes only on success; otherwise it remains Failed, or Refused if the
    // hold-back set it.
    result.reason = stationReason(done);
    if (done.written())
        result.outcome = StationResult::Written;
    // A write held back keeps its refusal whatever the journal made of it.
    if (!done.finishError.isEmpty() && done.stage != ModemWrite::HeldBack) {
        // A journal failure adds to the reason but leaves the outcome alone: a modem written and
        // verified is still Written, with journalPending telling that its record waits in the
        // outbox.
        result.journalPending = kept;
        result.reason += (result.reason.isEmpty() ? QString() : QStringLiteral("; "))
                + (kept ? QString::fromUtf8("итог не внесён в журнал: %1; он сохранён в %2 и будет внесён, когда "
                                            "журнал ответит").arg(done.finishError, plan->outboxFolder())
                        : QString::fromUtf8("итог не внесён в журнал: %1").arg(done.finishError));
    }
    return result;
}
