#include "stationplan.h"

#include <QDebug>
#include <QDir>
#include <QMutexLocker>

#include "files/journal.h"
#include "files/journaloutbox.h"
#include "files/modelcatalog.h"
#include "files/valuestable.h"
#include "model/device.h"
#include "model/parametr.h"

StationPlan::StationPlan() = default;
StationPlan::~StationPlan() = default;

bool StationPlan::prepare(const StationSetup &setup, QStringList *problems)
{
    m_setup = setup;
    QString error;
    ModelCatalog catalog;
    if (!catalog.readQuietly(setup.descriptionPath, &m_description, &error)) {
        problems->append(error);
        return false;
    }
    Device *model = catalog.loadParametrFile(setup.filePath, &error);
    if (!model) {
        problems->append(error);
        return false;
    }
    // Nothing of a file with a broken value reaches a modem.
    for (const QString &field : model->invalidFields())
        problems->append(QString::fromUtf8("%1: %2").arg(setup.filePath, field));
    m_modelId = model->id();
    for (const Device *device : catalog.devices()) {
        if (!chips.contains(device->ident(false)))
            chips.insert(device->ident(false), device->chip());
    }
    for (const Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            m_fileValues.append(parametr->name() + QStringLiteral(": ") + parametr->shownValue());
        else if (m_keyName.isEmpty())
            m_keyName = parametr->name();
    }

    m_journal.reset(new Journal(setup.journalAddress));
    if (!m_journal->open(&error))
        problems->append(QString::fromUtf8("журнал записей: %1").arg(error));
    outbox.reset(new JournalOutbox(QDir::current().absoluteFilePath(QLatin1String(JournalOutbox::FolderName)),
                                   m_journal->address()));
    // Results an earlier run kept go in before anything new.
    deliver();

    if (!setup.tablePath.isEmpty()) {
        m_table.reset(new ValuesTable);
        if (!m_table->read(setup.tablePath, &error)) {
            problems->append(error);
            return false;
        }
        *problems += m_table->bind(model);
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
        if (problems->isEmpty() && !m_journal->addBatch(m_table->batchId(), m_table->fileName(), m_table->rowCount(), &error))
            problems->append(QString::fromUtf8("журнал записей: %1").arg(error));
    }
    return problems->isEmpty();
}

QString StationPlan::outboxFolder() const
{
    return outbox ? outbox->folder() : QString();
}

int StationPlan::claimRow(const QString &key, JournalClaim *claim, QString *refusal)
{
    refusal->clear();
    *claim = JournalClaim();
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
    switch (m_journal->claim(batch, row + 1, key, m_setup.reuse, claim, &detail)) {
    case Journal::Claimed:
        return row;
    case Journal::Held:
        *refusal = QString::fromUtf8("строка %1 таблицы уже пишется в другой модем с «%2» = %3")
                           .arg(row + 1).arg(m_keyName, key);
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

void StationPlan::releaseRow(const JournalClaim &claim)
{
    QString error;
    // A claim that cannot be given back now is given back by its time-out.
    if (!m_journal->releaseClaim(claim, &error))
        qWarning().noquote() << error;
}

bool StationPlan::finishEntry(qint64 entry, const QString &result, const QString &errorText, const JournalClaim &claim,
                              const QString &place, bool *kept, QString *error)
{
    *kept = false;
    if (m_journal->finishClaim(entry, result, errorText, claim, error))
        return true;
    JournalOutboxItem item;
    item.entry = entry;
    item.result = result;
    item.error = errorText;
    item.claim = claim;
    item.place = place;
    const QMutexLocker locker(&delivery);
    QString why;
    *kept = outbox->keep(item, &why);
    if (*kept)
        ++pending;
    else
        *error += QStringLiteral("; ") + why;
    return false;
}

int StationPlan::deliver()
{
    const QMutexLocker locker(&delivery);
    const QList<JournalOutboxItem> items = outbox->items();
    int left = items.size();
    for (const JournalOutboxItem &item : items) {
        QString error;
        if (!m_journal->finishClaim(item.entry, item.result, item.error, item.claim, &error)) {
            // An entry the journal does not have will never be delivered: it stays for the operator.
            qWarning().noquote() << QString::fromUtf8("%1: итог записи %2 ещё не в журнале: %3")
                                            .arg(item.place, QString::number(item.entry), error.simplified());
            break;
        }
        outbox->remove(item);
        --left;
        qInfo().noquote() << QString::fromUtf8("%1: итог записи %2 доставлен в журнал %3")
                                     .arg(item.place, QString::number(item.entry), m_journal->displayName());
    }
    pending = left;
    return left;
}
