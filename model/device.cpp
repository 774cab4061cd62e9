/*
 * Holds one model's parameters and tabs and keeps running counts of the changed and the invalid
 * ones. Parametr reports its flips to countChangedState() and countInvalid(), which adjust a count
 * and tell it by signal. Groups and help are both stored under the tab's title, the part of its
 * key before the first semicolon, so the two can be looked up alike.
 */
#include "device.h"

#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

#include "dfutarget.h"

Device::Device(QObject *parent, QString id, QString name, int baseOffset, int vid, int pid, QString chip)
    : QObject(parent)
    , m_chip(chip.isEmpty() ? QStringLiteral("atxmega32a4u") : chip)
    , m_id(id)
    , m_name(name)
    , m_baseOffset(baseOffset)
    , m_vid(vid)
    , m_pid(pid)
    , m_revision(QStringLiteral("1.0"))
{
    // Looked up from m_chip, not from the argument, so that an empty chip resolves to the default
    // one.
    m_chipIndex = dfuTargetIndex(m_chip);
}

Device::~Device()
{
    while (!m_parametrs.isEmpty())
        delete m_parametrs.takeFirst();
    // keys() returns a copy, so taking entries out of the map does not disturb the loop.
    for (const QString &title : m_tabs.keys())
        qDeleteAll(m_tabs.take(title));
}

QString Device::makeIdent(int vid, int pid, const QString &suffix)
{
    // Each id is padded to four lower-case hex digits: 0x1a and 0x2b with an empty suffix give
    // "001a:002b;".
    return QStringLiteral("%1:%2").arg(vid, 4, 16, QChar('0')).arg(pid, 4, 16, QChar('0'))
            + QLatin1Char(';') + suffix;
}

QString Device::ident(bool withId) const
{
    return makeIdent(m_vid, m_pid, withId ? m_id : QString());
}

QString Device::displayName() const
{
    return QStringLiteral("%1 (%2)").arg(m_name, m_id);
}

Parametr *Device::addParametr(QString name, int offset, int len, QString value, QString description,
                              QString toolTip, int toolTipDuration, bool readOnly)
{
    auto *parametr = new Parametr(name, offset, len, value, description, toolTip, toolTipDuration, readOnly);
    m_parametrs.append(parametr);
    parametr->m_device = this;
    // The parameter had no device to tell while it was being constructed, so a writable value that
    // is invalid from the start is counted here.
    if (!readOnly && !parametr->m_validAnnounced)
        countInvalid(1);
    return parametr;
}

void Device::countInvalid(int step)
{
    m_invalidCount += step;
    emit invalidCountChanged(m_invalidCount);
}

QStringList Device::invalidFields() const
{
    if (m_invalidCount == 0)
        return {};
    // The caption is the tab's name: the title without its number, point and blanks.
    static const QRegularExpression titlePattern(QStringLiteral("^(\\d+)\\.\\s*(.*)$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    struct Tab
    {
        int number;
        QString caption;
        QList<ParametrGroup *> groups;
    };
    QList<Tab> tabs;
    // The map orders titles as text, which puts "10. B" before "2. A"; sorting by the parsed
    // number restores page order. A title without a number counts as 0 and comes first.
    for (auto tab = m_tabs.cbegin(); tab != m_tabs.cend(); ++tab) {
        const QRegularExpressionMatch match = titlePattern.match(tab.key());
        tabs.append({match.hasMatch() ? match.captured(1).toInt() : 0,
                     match.hasMatch() ? match.captured(2) : tab.key(), tab.value()});
    }
    std::stable_sort(tabs.begin(), tabs.end(), [](const Tab &a, const Tab &b) { return a.number < b.number; });

    QStringList fields;
    QSet<const Parametr *> seen;
    const auto note = [&fields, &seen](const QStringList &place, const Parametr *parametr) {
        if (parametr->isReadOnly() || seen.contains(parametr))
            return;
        // Marked before the check, so a parameter that stands in two groups is judged once and
        // reported under the first place.
        seen.insert(parametr);
        const QString reason = parametr->invalidReason();
        if (reason.isEmpty())
            return;
        QStringList where;
        for (const QString &part : place + QStringList{parametr->name()}) {
            if (!part.isEmpty())
                where.append(part);
        }
        fields.append(where.join(QStringLiteral(" › ")) + QStringLiteral(": ") + reason);
    };
    for (const Tab &tab : qAsConst(tabs)) {
        for (const ParametrGroup *group : tab.groups) {
            for (const Parametr *parametr : group->parameters())
                note({tab.caption, group->name()}, parametr);
        }
    }
    // note() skips what the tabs have already shown, so this pass adds the parameters that stand
    // on no tab, by name alone.
    for (const Parametr *parametr : m_parametrs)
        note({}, parametr);
    return fields;
}

void Device::countChangedState(bool changed)
{
    m_changedCount += changed ? 1 : -1;
    // While markStored() runs, the count still moves but its signal is held back.
    if (!m_storing)
        emit changedCountChanged(m_changedCount);
}

void Device::markStored()
{
    const int before = m_changedCount;
    {
        // The guard's scope closes before the signal below, so m_storing is back to its old value
        // when the slots run. Three changed parameters thus give one signal instead of three.
        const QScopedValueRollback<bool> storing(m_storing, true);
        for (Parametr *parametr : qAsConst(m_parametrs))
            parametr->markStored();
    }
    if (m_changedCount != before)
        emit changedCountChanged(m_changedCount);
}

QList<Parametr *> Device::changedParametrs() const
{
    QList<Parametr *> changed;
    for (Parametr *parametr : m_parametrs) {
        if (parametr->isChanged())
            changed.append(parametr);
    }
    return changed;
}

QString Device::tabTitle(const QString &tabKey)
{
    return tabKey.split(QLatin1Char(';')).first();
}

void Device::setTabGroups(const QString &tabKey, const QList<ParametrGroup *> &groups)
{
    // Replaces the list under this title without deleting the groups that were there; a caller
    // that refills a tab frees them first, as DeviceReader::setTabGroups() does.
    m_tabs.insert(tabTitle(tabKey), groups);
}

void Device::setTabHelp(const QString &tabKey, const QString &text)
{
    m_tabHelp.insert(tabTitle(tabKey), text);
}

int Device::eepromMemorySize() const
{
    // An unknown chip has the index -1, which must not reach the table; it gives the size 0.
    return m_chipIndex < 0 ? 0 : int(dfuTargets[m_chipIndex].eepromMemorySize);
}

int Device::eepromPageSize() const
{
    return m_chipIndex < 0 ? 0 : int(dfuTargets[m_chipIndex].eepromPageSize);
}

Device *Device::findById(const QList<Device *> &devices, const QString &id)
{
    for (Device *device : devices) {
        if (device->hasId(id))
            return device;
    }
    return nullptr;
}
