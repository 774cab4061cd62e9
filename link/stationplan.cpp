#include "stationplan.h"

#include <algorithm>

#include <QMutexLocker>

#include "files/journal.h"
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
    if (!catalog.read(setup.descriptionPath, &error)) {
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
        } else if (problems->isEmpty()) {
            // A restarted station goes on after the last row written.
            const QSet<int> written = m_journal->writtenRows(m_table->fileName(), &error);
            if (!error.isEmpty())
                problems->append(QString::fromUtf8("журнал записей: %1").arg(error));
            for (const int row : written)
                nextRow = qMax(nextRow, row);
        }
    }
    return problems->isEmpty();
}

int StationPlan::claimRow(const QString &key, QString *refusal)
{
    refusal->clear();
    if (!m_table)
        return -1;
    const QMutexLocker locker(&mutex);
    if (m_table->keyColumn() < 0) {
        if (!returned.isEmpty()) {
            std::sort(returned.begin(), returned.end());
            const int row = returned.takeFirst();
            reserved.insert(row);
            return row;
        }
        if (nextRow >= m_table->rowCount()) {
            *refusal = QString::fromUtf8("все %1 строк таблицы %2 уже розданы").arg(m_table->rowCount())
                               .arg(m_table->fileName());
            return -1;
        }
        reserved.insert(nextRow);
        return nextRow++;
    }
    const int row = m_table->findRow(key);
    if (row < 0) {
        *refusal = QString::fromUtf8("в таблице %1 нет строки для «%2» = %3").arg(m_table->fileName(), m_keyName, key);
        return -1;
    }
    if (reserved.contains(row)) {
        *refusal = QString::fromUtf8("строка %1 таблицы уже пишется в другой модем с «%2» = %3")
                           .arg(row + 1).arg(m_keyName, key);
        return -1;
    }
    if (!m_setup.reuse) {
        // Asked each time: stations of a line share the journal.
        QString error;
        const QSet<QString> written = m_journal->writtenKeys(m_table->fileName(), &error);
        if (!error.isEmpty()) {
            *refusal = QString::fromUtf8("журнал записей не прочитан: %1").arg(error);
            return -1;
        }
        if (written.contains(key)) {
            *refusal = QString::fromUtf8("строка %1 таблицы («%2» = %3) уже записана в модем")
                               .arg(row + 1).arg(m_keyName, key);
            return -1;
        }
    }
    reserved.insert(row);
    return row;
}

void StationPlan::releaseRow(int row, bool written)
{
    if (row < 0)
        return;
    const QMutexLocker locker(&mutex);
    reserved.remove(row);
    if (!written && m_table && m_table->keyColumn() < 0)
        returned.append(row);
}
