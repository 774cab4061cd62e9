/*
 * Prepares one production session and then hands out table rows and records their outcome for many
 * modem threads at once. Preparation loads the model, opens the journal, passes on results left in
 * the outbox, closes interrupted entries and only then admits the table. A run afterwards calls
 * writtenBefore(), claimRow() and then either finishEntry() or releaseRow(); in between, the
 * claim's token sits in heldTokens so that renew() can extend it. A result the journal does not
 * take goes to the outbox, is counted in pending and is offered again by deliver(). The mutexes
 * cover separate state: delivery the keeping and delivering of results, held the tokens, rowsLock
 * the model and hash that match an image to a row.
 */
#include "stationplan.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>
#include <QScopeGuard>

#include "batchcheck.h"
#include "files/journal.h"
#include "files/journaloutbox.h"
#include "files/modelcatalog.h"
#include "files/valuestable.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"

namespace {

// Hands the results kept in outbox to journal as far as it takes them; how many stay. Conflicts met are
// added to conflicts.
int deliverItems(Journal *journal, JournalOutbox *outbox, QStringList *conflicts)
{
    // A copy of the list, so remove() inside the loop does not disturb the iteration.
    const QList<JournalOutboxItem> items = outbox->items();
    int left = items.size();
    for (const JournalOutboxItem &item : items) {
        QString error;
        QString conflict;
        if (!journal->finishClaim(item.entry, item.result, item.error, item.claim, &error, &conflict)) {
            // An entry the journal does not have will never be delivered: it stays for the operator.
            qWarning().noquote() << QString::fromUtf8("%1: итог записи %2 ещё не в журнале: %3")
                                            .arg(item.place, QString::number(item.entry), error.simplified());
            break;
        }
        // Removed only after the journal has taken the result: a crash between the two steps
        // leaves the item to be offered again instead of losing it.
        outbox->remove(item);
        --left;
        qInfo().noquote() << QString::fromUtf8("%1: итог записи %2 доставлен в журнал %3")
                                     .arg(item.place, QString::number(item.entry), journal->displayName());
        // Told by the caller, once.
        if (!conflict.isEmpty() && conflicts)
            conflicts->append(conflict);
    }
    return left;
}

// A modem as the operator finds it: its place, its socket and the socket's name, its read-only values.
QString modemNamed(const JournalEntry &entry)
{
    // Parts the entry lacks are left out, and a missing place becomes "?". A full one reads like
    // "usb:001:004 (гнездо 1-2.3 «A»), " followed by the read-only values.
    QString text = entry.place.isEmpty() ? QStringLiteral("?") : entry.place;
    if (!entry.port.isEmpty())
        text += QString::fromUtf8(" (гнездо %1%2)").arg(entry.port, entry.portName.isEmpty() ? QString()
                                                                      : QString::fromUtf8(" «%1»").arg(entry.portName));
    if (!entry.modem.isEmpty())
        text += QStringLiteral(", ") + entry.modem;
    return text;
}

} // namespace

StationPlan::StationPlan() = default;
// Defined here because the QScopedPointer members delete ValuesTable, JournalOutbox and
// ModelCatalog, which the header only forward-declares; the deleter needs the complete types.
StationPlan::~StationPlan() = default;

// Returns at once when the description, the parameter file or the table cannot be read, since
// nothing after that could be checked; other findings are collected so the operator sees them
// together. problems must be non-null and empty on entry, because its emptiness decides both the
// batch steps and the return value. Call it once per plan: the value list, the conflicts and chips
// are added to, not cleared.
bool StationPlan::prepare(const StationSetup &setup, QStringList *problems)
{
    m_setup = setup;
    QString error;
    catalog.reset(new ModelCatalog);
    if (!catalog->readQuietly(setup.descriptionPath, &m_description, &error)) {
        problems->append(error);
        return false;
    }
    Device *model = catalog->loadParametrFile(setup.filePath, &error);
    if (!model) {
        problems->append(error);
        return false;
    }
    // Nothing of a file with a broken value reaches a modem.
    for (const QString &field : model->invalidFields())
        problems->append(QString::fromUtf8("%1: %2").arg(setup.filePath, field));
    m_modelId = model->id();
    // rowHolding() later lays table rows over this model, so whatever is needed of the file's own
    // values, such as m_fileValues, has to be taken during prepare().
    rowModel = model;
    // Every model of the description is entered, not just the file's, so a modem of another model
    // is still read and refused by name instead of being ignored. Where models share USB ids, the
    // first one listed gives the chip.
    for (const Device *device : catalog->devices()) {
        if (!chips.contains(device->ident(false)))
            chips.insert(device->ident(false), device->chip());
    }
    // The first read-only parameter names the modem for now; a table with a key column replaces it
    // further down.
    for (const Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            m_fileValues.append(parametr->name() + QStringLiteral(": ") + parametr->shownValue());
        else if (m_keyName.isEmpty())
            m_keyName = parametr->name();
    }

    // A journal that does not open is reported without returning, so the table's findings still
    // appear in the same pass. The batch steps at the end are skipped then, because problems is no
    // longer empty.
    m_journal.reset(new Journal(setup.journalAddress));
    if (!m_journal->open(&error))
        problems->append(QString::fromUtf8("журнал записей: %1").arg(error));
    // Needs the journal object first, as its address selects which kept results belong here. The
    // absolute path pins the folder even if the working directory changes later.
    outbox.reset(new JournalOutbox(QDir::current().absoluteFilePath(QLatin1String(JournalOutbox::FolderName)),
                                   m_journal->address()));
    // Results an earlier run kept go in before anything new; then what dead stations of this host left.
    deliver(&m_conflicts);
    deliverElsewhere();
    // Placed after both deliveries because each of them adds to m_conflicts. A conflict ends up in
    // both lists: as a line for the operator in m_notices, and for counting in m_conflicts.
    for (const QString &conflict : qAsConst(m_conflicts))
        m_notices << QString::fromUtf8("конфликт: ") + conflict;
    // Comes after the deliveries so that an entry whose result was waiting in the outbox has had
    // its chance to receive it before unfinished entries are closed.
    closeInterrupted();

    if (!setup.tablePath.isEmpty()) {
        m_table.reset(new ValuesTable);
        if (!m_table->read(setup.tablePath, &error)) {
            problems->append(error);
            return false;
        }
        *problems += m_table->bind(model);
        // A table is accepted in just two forms: with a key column and next off, or without one
        // and next on. Column 0 is a valid key, hence the comparison with >= 0.
        if (m_table->keyColumn() >= 0) {
            m_keyName = m_table->keyName();
            if (setup.next)
                problems->append(QString::fromUtf8("%1: в таблице есть столбец-ключ «%2»; строки по порядку "
                                                   "раздаются только таблице без ключа")
                                         .arg(m_table->fileName(), m_keyName));
        } else if (!setup.next) {
            problems->append(QString::fromUtf8("%1: ни один столбец не назван параметром только для чтения "
                                               "(например, «%2»); без ключа строки раздаются по порядку")
                                     .arg(m_table->fileName(), m_keyName));
        }
        // The batch is checked and entered only when nothing else was found, so a rejected setup
        // does not register its table in the journal. The list is tested again before addBatch()
        // because admit() may just have added a finding.
        if (problems->isEmpty() && !BatchCheck(m_journal.data(), m_table.data()).admit(setup.newBatch, &error))
            problems->append(error);
        if (problems->isEmpty() && !m_journal->addBatch(m_table->batchId(), m_table->fileName(), m_table->rowCount(), &error))
            problems->append(QString::fromUtf8("журнал записей: %1").arg(error));
    }
    return problems->isEmpty();
}

QString StationPlan::outboxFolder() const
{
    // The outbox does not exist until prepare() has got past the model files.
    return outbox ? outbox->folder() : QString();
}

void StationPlan::deliverElsewhere()
{
    for (const QString &address : outbox->otherJournals()) {
        Journal other(address);
        JournalOutbox kept(outbox->folder(), address);
        // Counted before delivery, which removes what it delivers. With 3 kept and 2 taken, the
        // notice says 1 of 3; a journal that does not open leaves all 3.
        const int count = kept.items().size();
        QString error;
        const int left = other.open(&error) ? deliverItems(&other, &kept, &m_conflicts) : count;
        if (left == 0) {
            m_notices << QString::fromUtf8("%1 итог(ов) для журнала %2, ждавших в %3, доставлены в него")
                                 .arg(count).arg(other.displayName(), outbox->folder());
        } else {
            m_notices << QString::fromUtf8("%1 итог(ов) из %2 ждут журнала %3 (не этого) и не доставлены%4; они "
                                           "остаются в %5")
                                 .arg(left).arg(count)
                                 .arg(other.displayName(), error.isEmpty() ? QString() : QStringLiteral(": ") + error,
                                      outbox->folder());
        }
    }
}

// A failure here becomes a notice, not a problem, so it does not keep the station from starting.
void StationPlan::closeInterrupted()
{
    QString error;
    const QList<JournalEntry> closed = m_journal->closeInterrupted(m_setup.source, &error);
    if (!error.isEmpty())
        m_notices << error;
    for (const JournalEntry &entry : closed) {
        QString text = QString::fromUtf8("%1: запись %2 журнала прервана: %3")
                               .arg(modemNamed(entry), QString::number(entry.id), entry.error);
        if (entry.row > 0)
            text += QString::fromUtf8("; строка %1 таблицы %2 снова раздаётся").arg(entry.row).arg(entry.table);
        m_notices << text;
        qWarning().noquote() << text;
    }
}

// Finds a row by content: the writable columns' values of each row are joined into one string and
// hashed to the row number, then the same parameters are read from the image and looked up. The
// table must exist; writtenBefore() has checked that. The lock is held throughout because apply()
// overwrites the shared rowModel.
int StationPlan::rowHolding(const QByteArray &image)
{
    const QMutexLocker locker(&rowsLock);
    // The table's writable columns, as the model names them.
    QList<Parametr *> columns;
    const QStringList header = m_table->header();
    for (int column = 0; column < header.size(); ++column) {
        if (column == m_table->keyColumn())
            continue;
        for (Parametr *parametr : rowModel->parametrs()) {
            if (parametr->name() == header.at(column)) {
                columns << parametr;
                break;
            }
        }
    }
    // The separator keeps value boundaries apart: without it "1", "23" and "12", "3" would both
    // join to "123".
    const QChar unit(0x1f);
    // Built on the first call and reused. Going from the last row to the first makes the lowest of
    // several identical rows win, as insert() replaces: for equal rows 4 and 1, 4 is stored first
    // and then overwritten by 1.
    if (rowByValues.isEmpty()) {
        for (int row = m_table->rowCount() - 1; row >= 0; --row) {
            m_table->apply(row, rowModel);
            QStringList values;
            for (const Parametr *parametr : qAsConst(columns))
                values << parametr->value();
            rowByValues.insert(values.join(unit), row);
        }
    }
    QStringList values;
    for (Parametr *parametr : qAsConst(columns))
        values << parametrFromImage(image.constData(), rowModel->baseOffset(), parametr);
    return rowByValues.value(values.join(unit), -1);
}

// Looks first for an entry with this modem's read-only values, then for one under the row whose
// values the image holds. Any text returned makes the run refuse the modem.
QString StationPlan::writtenBefore(const QString &key, const QString &modem, const QByteArray &image,
                                   const Device *model)
{
    // Keyed rows name their modem; a written one is refused by its claim.
    if (!m_table || m_table->keyColumn() >= 0 || m_setup.reuse || model->id() != m_modelId)
        return QString();
    QString error;
    JournalEntry entry;
    // A blank key does not tell one modem from another, so the search by modem is skipped and only
    // the image is left to go by.
    if (!key.isEmpty())
        entry = m_journal->writtenEntry(m_table->batchId(), -1, modem, &error);
    if (entry.id < 0 && error.isEmpty()) {
        // Rows count from 0 in the table and from 1 in the journal, so row 0 found here is asked
        // for as row 1.
        const int row = rowHolding(image);
        if (row >= 0)
            entry = m_journal->writtenEntry(m_table->batchId(), row + 1, QString(), &error);
    }
    // A journal that cannot answer counts as a reason to refuse: without it nobody knows whether
    // the modem was written already.
    if (!error.isEmpty())
        return error;
    if (entry.id < 0)
        return QString();
    return QString::fromUtf8("уже записан строкой %1 таблицы %2 (запись %3 журнала, %4); чтобы записать снова, "
                             "нужен --reuse")
            .arg(entry.row).arg(m_table->fileName(), QString::number(entry.id),
                                entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

bool StationPlan::renew()
{
    QStringList tokens = outbox->tokens();
    {
        // Locked only while the tokens are copied, so runs taking or ending claims do not wait for
        // the journal's answer.
        const QMutexLocker locker(&held);
        tokens += heldTokens.values();
    }
    QString error;
    if (m_journal->renewClaims(tokens, &error))
        return true;
    qWarning().noquote() << error;
    return false;
}

// The caller has to look at refusal as well as the result: -1 with an empty refusal means there is
// no table and the file's values alone are written.
int StationPlan::claimRow(const QString &key, JournalClaim *claim, QString *refusal)
{
    refusal->clear();
    // Saved because the reset that follows clears the whole claim, including the modem and port
    // the caller put in.
    const JournalClaim asked = *claim;
    *claim = JournalClaim();
    claim->modem = asked.modem;
    claim->port = asked.port;
    if (!m_table)
        return -1;
    // The server back: what it missed goes in before a new row is handed out.
    if (pending > 0)
        deliver();
    const QString batch = m_table->batchId();
    QString detail;
    if (m_table->keyColumn() < 0) {
        switch (m_journal->claimNext(batch, m_table->rowCount(), claim, &detail)) {
        case Journal::Claimed:
            hold(*claim);
            // The claim's row counts from 1, the returned one from 0: claimed row 1 is table row
            // 0.
            return claim->row - 1;
        case Journal::Unavailable:
            *refusal = detail;
            break;
        default:
            *refusal = QString::fromUtf8("все %1 строк таблицы %2 уже розданы").arg(m_table->rowCount())
                               .arg(m_table->fileName());
            break;
        }
        return -1;
    }
    const int row = m_table->findRow(key);
    if (row < 0) {
        *refusal = QString::fromUtf8("в таблице %1 нет строки для «%2» = %3").arg(m_table->fileName(), m_keyName, key);
        return -1;
    }
    // Filled in for a held row, to tell this modem plugged back from a different one. The test for
    // an empty name below keeps two modems without read-only values from passing as the same one.
    JournalClaim holder;
    switch (m_journal->claim(batch, row + 1, key, m_setup.reuse, claim, &detail, &holder)) {
    case Journal::Claimed:
        hold(*claim);
        return row;
    case Journal::Held:
        // The same modem plugged back while its write still stands (its station dead or still at it), or another.
        if (!holder.modem.isEmpty() && holder.modem == asked.modem) {
            *refusal = QString::fromUtf8("строка %1 таблицы уже пишется в этот же модем (%2): станция %3 с %4; если "
                                         "та станция не работает, запись прервалась и модем мог быть записан не "
                                         "полностью — верните строку: setupdevice-tool journal --release %5 --values %6")
                               .arg(row + 1).arg(holder.modem, detail,
                                                 holder.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), key,
                                                 m_table->fileName());
        } else {
            *refusal = QString::fromUtf8("строка %1 таблицы уже пишется в другой модем с «%2» = %3")
                               .arg(row + 1).arg(m_keyName, key);
        }
        break;
    case Journal::Taken:
        *refusal = QString::fromUtf8("строка %1 таблицы («%2» = %3) уже записана в модем")
                           .arg(row + 1).arg(m_keyName, key);
        break;
    default:
        *refusal = detail;
        break;
    }
    return -1;
}

// Called as soon as the journal grants a claim; renew() includes the token from then until
// releaseRow() or finishEntry() takes it out.
void StationPlan::hold(const JournalClaim &claim)
{
    const QMutexLocker locker(&held);
    heldTokens.insert(claim.token);
}

void StationPlan::releaseRow(const JournalClaim &claim)
{
    {
        // The token goes first, so a renewal starting after this no longer extends a claim about
        // to be given back. The inner scope frees the lock before the journal is called.
        const QMutexLocker locker(&held);
        heldTokens.remove(claim.token);
    }
    QString error;
    // A claim that cannot be given back now is given back by its time-out.
    if (!m_journal->releaseClaim(claim, &error))
        qWarning().noquote() << error;
}

// True means the journal has the result. On false, kept tells whether the outbox has it or it is
// recorded nowhere; error must be non-null, as text may be appended to it.
bool StationPlan::finishEntry(qint64 entry, const QString &result, const QString &errorText, const JournalClaim &claim,
                              const QString &place, bool *kept, QString *error, QString *conflict)
{
    *kept = false;
    // From here on the result, delivered or kept, holds the claim.
    const auto release = qScopeGuard([&] {
        // Declared before the delivery lock, this guard runs after it on the way out: the token
        // leaves heldTokens only once the outbox, whose tokens renew() also sends, has been
        // offered the item.
        const QMutexLocker locker(&held);
        heldTokens.remove(claim.token);
    });
    if (m_journal->finishClaim(entry, result, errorText, claim, error, conflict))
        return true;
    JournalOutboxItem item;
    item.entry = entry;
    item.result = result;
    item.error = errorText;
    item.claim = claim;
    item.place = place;
    // Keeping and counting must be one step against deliver(). Otherwise it could list the outbox
    // before this item arrives and then overwrite pending with a count that lacks it.
    const QMutexLocker locker(&delivery);
    QString why;
    *kept = outbox->keep(item, &why);
    if (*kept)
        ++pending;
    else
        *error += QStringLiteral("; ") + why;
    return false;
}

int StationPlan::deliver(QStringList *conflicts)
{
    const QMutexLocker locker(&delivery);
    // Set from what is really left, not adjusted, so items kept by an earlier session count too: 3
    // found at the start and none taken give 3. It is atomic because claimRow() and undelivered()
    // read it without this lock.
    pending = deliverItems(m_journal.data(), outbox.data(), conflicts);
    return pending;
}
