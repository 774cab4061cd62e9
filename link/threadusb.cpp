/*
 * Watches the USB bus for known modems and reads, writes and restores the EEPROM of the attached
 * one through a flasher tool, telling progress and failures by signals. A poll every 100 ms reads
 * the model id of a listed modem while none is attached and offers it by connectedDevice();
 * setupDevice() then reads it again and makes it the one that readConfig(), writeConfig() and
 * writeImage() work on. These paths share a lock with a named owner: a nested guard changes
 * nothing, and a poll that finds the lock taken returns. Failure texts pass through reportError(),
 * which can collect them in a list, while lastCause keeps the reason shown to the user. Both kinds
 * of write go through writeEeprom(), and finishWrite() turns its result into signals.
 */
#include "threadusb.h"

#include <optional>
#include <utility>

#include <QDebug>
#include <QDir>
#include <QScopedValueRollback>
#include <QTimer>

#include "busplace.h"
#include "modemwrite.h"
#include "usbscan.h"
#include "files/settingsstore.h"
#include "files/eeprombackup.h"
#include "files/journal.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"
#include "model/parametr.h"

namespace {

// Also a marker: timeIsUp() looks for this exact text among the held reports to tell a failed read
// from an unknown model id.
const char ReadError[] = "Возникла ошибка чтения параметров из устройства.";
const char WriteError[] = "Возникла ошибка записи параметров в устройство.";
const char StartError[] = "Ошибка API соеденения с устройством.";
const char FinishError[] = "Ошибка API получения данных с устройства.";
// The chip named for a modem whose USB ids no model gives a chip for.
const char IdentChip[] = "atxmega32a4u";
const char UnknownIdError[] = "Идентификатор модели в устройстве не найден в списке моделей: \"%1\"";
// A refused modem is read again after 1 s, then after twice the last wait, at most 30 s.
const int FirstRetryMs = 1000;
// The waits run 1, 2, 4, 8 and 16 s; the next doubling would give 32 s and is cut to 30 s.
const int LastRetryMs = 30000;
// Records of a restored image: small enough for any chip's pages.
const int RestoreRecordSize = 32;

const char NotAttachedCause[] = "модем не подключён";
const char ReadAdvice[] = "Значения на странице не прочитаны из модема. Проверьте подключение модема и нажмите "
                          "«Прочитать» ещё раз.";
const char NothingWrittenAdvice[] = "В модем ничего не записано. Проверьте подключение модема и повторите запись.";
const char OtherModemAdvice[] = "В модем ничего не записано. Страница построена заново по модему, который "
                                "подключён сейчас; проверьте значения и запишите ещё раз.";
const char JournalAdvice[] = "В модем ничего не записано. Проверьте журнал записей (%1) и повторите запись.";
const char BackupAdvice[] = "В модем ничего не записано. Освободите место на диске или проверьте права на папку "
                            "«%1» и повторите запись.";
// %1 is the path for reading, %2 the same path quoted by shellWord(), so that the command can be
// pasted into a shell.
const char PartlyWrittenAdvice[] = "Модем мог быть записан частично. Запишите его ещё раз или восстановите "
                                   "резервную копию %1 командой:\nsetupdevice-tool restore %2";

// A path as one shell word, whatever spaces or quotes its folders' names hold.
QString shellWord(const QString &path)
{
    // Inside single quotes a POSIX shell takes each character literally except the quote itself,
    // so each quote closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// Tells toolRunning() around a tool run; runs inside runs are told once.
class ThreadUSB::ToolHold
{
public:
    explicit ToolHold(ThreadUSB &link)
        : link(link)
    {
        // The depth is raised before the signal goes out, so a run started by a receiver counts as
        // nested and is not announced again.
        if (link.toolDepth++ == 0)
            emit link.toolRunning(true);
    }
    ~ToolHold()
    {
        if (--link.toolDepth == 0)
            emit link.toolRunning(false);
    }
    ToolHold(const ToolHold &) = delete;
    ToolHold &operator=(const ToolHold &) = delete;

private:
    ThreadUSB &link;
};

// Releases the lock on every return, as QMutexLocker does for a mutex.
class ThreadUSB::LockGuard
{
public:
    // The result of lock() is not needed: if an outer guard holds the lock, this one takes
    // nothing, and its unlock() is ignored because the owner differs. A poll, for example, holds
    // it as Poll while the read inside it asks as ReadRun. The nested owner must therefore be
    // another one than the outer: with the same owner the inner guard would release the lock
    // early.
    LockGuard(ThreadUSB &link, LockOwner owner)
        : link(link), owner(owner)
    {
        link.lock(owner);
    }
    ~LockGuard() { link.unlock(owner); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    ThreadUSB &link;
    const LockOwner owner;
};

// Holds back the reports of a watcher read, so that a failure that repeats is logged once.
class ThreadUSB::ReportHold
{
public:
    // The former target is saved and put back, so holds can nest and the inner one ends without
    // losing the outer list.
    ReportHold(ThreadUSB &link, QStringList &reports)
        : link(link), saved(link.heldReports)
    {
        link.heldReports = &reports;
    }
    ~ReportHold() { link.heldReports = saved; }
    ReportHold(const ReportHold &) = delete;
    ReportHold &operator=(const ReportHold &) = delete;

private:
    ThreadUSB &link;
    QStringList *const saved;
};

ThreadUSB::ThreadUSB(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ThreadUSB::Operation>();
    journalSource = JournalSource::Window;
    clock.start();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ThreadUSB::timeIsUp);
    device = nullptr;
    // No guard uses the NoUsbStack owner, so the lock is never freed and each poll returns at its
    // first check.
    if (!usb.get()) {
        reportError(QString::fromUtf8("Ошибка инициализации стека USB."));
        lockOwner = LockOwner::NoUsbStack;
    }
    // Without a bus, a failed run cannot be told from an unplug.
    tool.reset(new FlasherTool(usb.get()));
    timer->start(100);
}

ThreadUSB::~ThreadUSB() = default;

void ThreadUSB::setIdents(const QStringList &idents)
{
    this->idents = idents;
}

// Fills both tables from one list: the full idents that the poll compares with, and the chip for
// each short ident. When several models share a short ident, the first in the list gives the chip,
// since the id must be read before the model is known.
void ThreadUSB::setModels(const QList<Device *> &models)
{
    idents.clear();
    chips.clear();
    for (const Device *model : models) {
        idents.append(model->ident(true));
        const QString key = model->ident(false);
        if (!chips.contains(key))
            chips.insert(key, model->chip());
    }
}

// Called before the model is known, so it has only the USB ids to go by.
QString ThreadUSB::chipFor(const QString &key) const
{
    return chips.value(key, QLatin1String(IdentChip));
}

qint64 ThreadUSB::clockMs() const
{
    return clock.elapsed();
}

void ThreadUSB::setToolTimeouts(int startMs, int finishMs)
{
    tool->setTimeouts(startMs, finishMs);
}

// The open journal is dropped, so the next write opens the one at the new address.
void ThreadUSB::setJournal(const QString &address)
{
    journalAddress = address;
    journalChosen = true;
    journal.reset();
}

// The owner is checked before the mutex is touched: a nested call gets false at once instead of
// waiting for a mutex that its own caller holds.
bool ThreadUSB::lock(LockOwner owner)
{
    if (lockOwner != LockOwner::Free)
        return false;
    lockOwner = owner;
    mutex.lock();
    return true;
}

// Calls by an owner that does not hold the lock are ignored, which lets nested guards end
// harmlessly.
void ThreadUSB::unlock(LockOwner owner)
{
    if (lockOwner != owner)
        return;
    lockOwner = LockOwner::Free;
    mutex.unlock();
}

// While a ReportHold lives, the text goes to its list and is neither logged nor signalled; whoever
// holds the list decides later what to tell.
void ThreadUSB::reportError(const QString &text)
{
    if (heldReports) {
        heldReports->append(text);
        return;
    }
    qDebug() << text;
    emit error(text);
}

// One poll: drop refusals of modems that left, tell a changed count, offer at most one modem, and
// forget the attached one if it is no longer listed.
void ThreadUSB::timeIsUp()
{
    if (lockOwner != LockOwner::Free)
        return;
    const LockGuard guard(*this, LockOwner::Poll);

    QVector<UsbPresence> devices;
    // A failed scan says nothing about what is plugged, so the attached modem and the refusals
    // stay as they are.
    if (!scanUsb(usb.get(), &devices)) {
        reportError(QString::fromUtf8("Ошибка получения списка устройств"));
        return;
    }
    // Done before the check for an empty bus, so that unplugging the last modem clears its refusal
    // too.
    forgetLeftRefusals(devices);
    if (devices.isEmpty()) {
        if (lastModemCount != 0) {
            lastModemCount = 0;
            emit modemCount(0);
        }
        if (device)
            forgetDevice();
        return;
    }

    struct Listed
    {
        QString key;
        quint16 where;
        // The listed full idents with these USB ids.
        QStringList matches;
    };
    QVector<Listed> listed;
    listed.reserve(devices.size());
    int count = 0;
    for (const UsbPresence &present : qAsConst(devices)) {
        if (present.descriptorError < 0) {
            reportError(QString::fromUtf8("Невозможно получить дескриптор устройства. Код ошибки[%1]")
                                .arg(present.descriptorError));
            // Left out of the list, so it is not counted, and an attached modem at this place is
            // not seen in this poll.
            continue;
        }
        Listed entry;
        entry.key = present.usbKey;
        entry.where = present.where;
        // A substring search that only narrows the list; the model is settled below by comparing
        // the whole ident.
        entry.matches = idents.filter(entry.key, Qt::CaseSensitive);
        if (!entry.matches.isEmpty())
            ++count;
        listed.append(entry);
    }
    if (count != lastModemCount) {
        lastModemCount = count;
        emit modemCount(count);
    }

    // Stays false unless the attached modem is found in the list, which is what decides at the end
    // whether it is forgotten.
    bool seen = false;
    for (const Listed &entry : qAsConst(listed)) {
        const QString &key = entry.key;
        const quint16 where = entry.where;
        // The attached modem is the one at its place: another modem of the same ids is not it.
        if (device && device->ident(false) == key && (attachedPlace == 0 || attachedPlace == where))
            seen = true;
        const QStringList &matches = entry.matches;
        if (!matches.isEmpty() && !device) {
            // In template mode no tool runs, so there is nothing to wait for.
            const bool templateMode = SettingsStore::instance()->isTemplateMode();
            // A modem refused lately is passed over until its wait ends, so one faulty modem does
            // not keep the tool busy or hold up the others.
            if (!templateMode && !readDue(where, key))
                continue;
            QStringList reports;
            QString modelId;
            // Cleared so that the cause told for a failure belongs to this read and not to an
            // earlier one.
            lastCause.clear();
            {
                // The hold ends before the reports are looped over below; otherwise reportError()
                // would append to the very list being walked.
                const ReportHold hold(*this, reports);
                modelId = readModelId(chipFor(key), where);
            }
            // The key is the ident without its model id.
            const QString full = key + modelId;
            if (matches.contains(full, Qt::CaseSensitive)) {
                for (const QString &text : qAsConst(reports))
                    reportError(text);
                // A refusal stands until the modem is attached: its attaching read may fail too.
                offeredPlace = where;
                // Kept for setupDevice(), which gets only a model and could not tell from it which
                // place to read.
                offeredKey = key;
                if (!templateMode)
                    emit connectedDevice(full);
                // The poll must end here. If a receiver has attached the modem during the signal,
                // device is now set while seen is still false, and going on to the end could
                // forget it at once. Further modems wait for later polls.
                return;
            }
            if (!templateMode) {
                // A read that failed is told by its cause, not by the tool's own words.
                const bool readFailed = reports.contains(QString::fromUtf8(ReadError));
                const QString cause = readFailed ? readFailureCause() : QString();
                // noteRefusal() and forgetLeftRefusals() take the first report, so the list must
                // not be empty. A read that worked but gave an unlisted id may have reported
                // nothing.
                if (reports.isEmpty())
                    reports.append(QString::fromUtf8(UnknownIdError).arg(modelId));
                noteRefusal(where, key, reports, cause);
            }
        }
    }
    if (!seen && device)
        forgetDevice();
}

// The fields are cleared before the signal, so its receivers already find nothing attached. The
// next poll is then free to offer a modem again.
void ThreadUSB::forgetDevice()
{
    device = nullptr;
    attachedPlace = 0;
    m_lastImage.clear();
    if (!SettingsStore::instance()->isTemplateMode())
        emit disconnectedDevice();
}

// Empty when nothing is attached, and also when the modem was attached without an offer from the
// poll, because its place is then unknown.
QString ThreadUSB::place() const
{
    return device && attachedPlace ? placeText(attachedPlace) : QString();
}

// Keeps the refusals whose place is still occupied, whatever stands there now; a different modem
// at the same place is told apart by its key in readDue() and noteRefusal().
void ThreadUSB::forgetLeftRefusals(const QVector<UsbPresence> &devices)
{
    if (refusals.isEmpty())
        return;
    QHash<quint16, Refusal> present;
    for (const UsbPresence &device : devices) {
        const auto refusal = refusals.constFind(device.where);
        if (refusal != refusals.cend())
            present.insert(refusal.key(), refusal.value());
    }
    // present holds a subset of refusals, so equal sizes mean that none has left.
    if (present.size() == refusals.size())
        return;
    // A modem plugged in again starts afresh.
    refusals = present;
    // An empty text says that no refused modem remains; otherwise one of the remaining refusals is
    // told, in no set order, as they lie in a hash.
    emit refusedDevice(refusals.isEmpty() ? QString() : refusals.cbegin()->reports.first());
}

// True for a place without a refusal, for other USB ids than the refused ones, and once the wait
// is over.
bool ThreadUSB::readDue(quint16 where, const QString &key) const
{
    const auto refusal = refusals.constFind(where);
    return refusal == refusals.cend() || refusal->key != key || clockMs() >= refusal->retryAt;
}

// Records a failed attempt and sets the next one. Needs a non-empty list of reports, and no
// ReportHold on that list.
void ThreadUSB::noteRefusal(quint16 where, const QString &key, const QStringList &reports, const QString &cause)
{
    // Creates an empty entry for a new place; its key differs from the given one, so it counts as
    // fresh below.
    Refusal &refusal = refusals[where];
    const bool fresh = refusal.key != key;
    const bool changed = fresh || refusal.reports != reports;
    // Each further refusal doubles the wait, even if its reports changed; only another key at this
    // place starts again at 1 s.
    refusal.delayMs = fresh ? FirstRetryMs : qMin(refusal.delayMs * 2, LastRetryMs);
    refusal.retryAt = clockMs() + refusal.delayMs;
    refusal.key = key;
    // Once per plug: the retries of the same modem stay quiet.
    if (fresh && !cause.isEmpty())
        emit attachFailed(cause);
    // The same reports as last time are not logged again; the wait above has been renewed all the
    // same.
    if (!changed)
        return;
    refusal.reports = reports;
    for (const QString &text : reports)
        reportError(text);
    emit refusedDevice(cause.isEmpty() ? reports.first() : cause);
}

QString ThreadUSB::readFailureCause() const
{
    return lastCause.isEmpty() ? QString::fromUtf8("программа прошивки не прочитала модем") : lastCause;
}

// Returns an empty string when the read fails, with ReadError reported; timeIsUp() relies on that
// report to recognise the failure.
QString ThreadUSB::readModelId(const QString &chip, quint16 where)
{
    if (SettingsStore::instance()->isTemplateMode())
        return QStringLiteral("NULL");
    const QString text = readEeprom(chip, where);
    if (text.isEmpty()) {
        reportError(QString::fromUtf8(ReadError));
        return QString();
    }
    QByteArray image(ImageSize, Qt::Uninitialized);
    {
        const LockGuard guard(*this, LockOwner::ModelAccess);
        hexToImage(text, image.data(), ImageSize);
    }
    return ModemImage::modelId(image);
}

// Tells why the tool's last run did not start or finish, and returns whether it finished. A
// finished run can still have failed: the exit code is left to the caller.
bool ThreadUSB::toolRan()
{
    const FlasherTool::Run &run = tool->lastRun();
    // An empty cause does not wipe the one already kept.
    if (!tool->cause().isEmpty())
        lastCause = tool->cause();
    if (!run.started)
        reportError(QString::fromUtf8(StartError));
    else if (!run.finished)
        reportError(QString::fromUtf8(FinishError));
    return run.finished;
}

// An empty chip means the chip of the attached model. Callers judge the read by whether the
// returned text is empty; the exit code only decides what is reported.
QString ThreadUSB::readEeprom(const QString &chip, quint16 where)
{
    if (chip.isEmpty() && !device) {
        lastCause = QString::fromUtf8(NotAttachedCause);
        return QString();
    }
    const QString usedChip = chip.isEmpty() ? device->chip() : chip;
    // Declared before the ToolHold, so it is destroyed after it: toolRunning(false) goes out while
    // the lock is still held.
    const LockGuard guard(*this, LockOwner::ReadRun);
    const ToolHold hold(*this);

    const QString text = tool->readEeprom(usedChip, where);
    if (!toolRan())
        return QString();
    const FlasherTool::Run &run = tool->lastRun();
    if (!run.normalExit || run.exitCode != 0)
        reportError(run.errorText.isEmpty() ? QString::fromUtf8(ReadError) : run.errorText);
    else if (!run.errorText.isEmpty() && run.output.isEmpty())
        reportError(run.errorText);
    return text;
}

QString ThreadUSB::journalName() const
{
    return Journal(journalChosen ? journalAddress : SettingsStore::instance()->journal()).displayName();
}

// Opened at the first write and kept for later ones. One that fails to open is dropped, so the
// next write tries again.
Journal *ThreadUSB::openJournal(QString *error)
{
    if (!journal) {
        journal.reset(new Journal(journalChosen ? journalAddress : SettingsStore::instance()->journal()));
        if (!journal->open(error)) {
            journal.reset();
            return nullptr;
        }
    }
    return journal.data();
}

// Reads the modem, checks it if asked, then lets ModemWrite back up, journal, write and compare.
// The result tells how far it got: Failed is returned for the stages from Writing on, the other
// failures for the steps before it.
ThreadUSB::WriteResult ThreadUSB::writeEeprom(const QString &hexText, bool checkModem)
{
    m_lastBackup.clear();
    if (!device) {
        lastCause = QString::fromUtf8(NotAttachedCause);
        return WriteResult::NotStarted;
    }
    // Taken once, so that the read, the journal entry and the write all name the same place.
    const quint16 where = attachedPlace;
    emit operationStage(WriteOperation, QString::fromUtf8("чтение модема перед записью"));
    const QString current = readEeprom(QString(), where);
    if (current.isEmpty()) {
        reportError(QString::fromUtf8(ReadError));
        return WriteResult::NotStarted;
    }
    QByteArray before(ImageSize, Qt::Uninitialized);
    hexToImage(current, before.data(), ImageSize);
    // Another modem may have been plugged in since the page was filled. A restored image skips
    // this check, as it brings its own id area.
    if (checkModem) {
        const QString difference = ModemImage::difference(device, before);
        if (!difference.isEmpty()) {
            lastCause = difference;
            reportError(difference);
            return WriteResult::OtherModem;
        }
    }
    // A separate copy: before must stay as read, since it is handed to the write next to the new
    // image.
    QByteArray image = before;
    hexToImage(hexText, image.data(), -ImageSize);

    QString why;
    // May be null; the write is not refused here, but ModemWrite gets the null together with the
    // reason.
    Journal *const journal = openJournal(&why);
    JournalEntry entry;
    entry.source = journalSource;
    entry.place = placeText(where);
    // The hub socket, as the station names it.
    entry.port = usbPortOf(usb.get(), where);
    entry.portName = SettingsStore::instance()->socketName(entry.port);
    entry.model = device->id();
    // Taken from the image just read and not from the page, so the entry describes the modem that
    // is really there.
    entry.modem = ModemImage::readOnlyValues(device, before);
    ModemWrite write(*tool, journal, why);
    write.setStageHook([this](ModemWrite::Stage stage) {
        if (stage == ModemWrite::BackingUp) {
            emit operationStage(WriteOperation, QString::fromUtf8("резервная копия"));
        } else if (stage == ModemWrite::Writing) {
            emit operationStage(WriteOperation, QString::fromUtf8("запись"));
            qDebug() << "Начинаю запись в устройство.";
        }
    });
    // Held while its failures are told too, as a read's are.
    const ToolHold hold(*this);
    ModemWrite::Result result;
    {
        const LockGuard guard(*this, LockOwner::WriteRun);
        result = write.write(device, where, before, image, entry);
    }
    m_lastBackup = result.backup;
    lastCause = result.cause;
    switch (result.stage) {
    case ModemWrite::BackingUp:
        reportError(eepromBackupFailedText(result.reason));
        return WriteResult::NoBackup;
    case ModemWrite::Journaling:
    case ModemWrite::HeldBack: // the window holds no write back
        reportError(lastCause);
        return WriteResult::NoJournal;
    case ModemWrite::Writing:
        // A failed write is told by its error alone.
        if (toolRan()) {
            // The same tool object was lent to ModemWrite, so its last run is the one that failed.
            const QString errorText = tool->lastRun().errorText;
            reportError(errorText.isEmpty() ? QString::fromUtf8(WriteError) : errorText);
        }
        break;
    case ModemWrite::ReadingBack:
        toolRan();
        // toolRan() may have replaced the cause with the tool's own, so the result's cause is put
        // back.
        lastCause = result.cause;
        reportError(lastCause);
        break;
    case ModemWrite::Comparing:
        reportError(lastCause);
        break;
    case ModemWrite::Written:
        qDebug() << "Запись в устройство завершена.";
        // Set only after a written result; after a failure the last known image stays.
        m_lastImage = image;
        break;
    }
    if (!result.finishError.isEmpty())
        reportError(QString::fromUtf8("Итог записи не внесён в журнал: %1").arg(result.finishError));
    return result.written() ? WriteResult::Written : WriteResult::Failed;
}

void ThreadUSB::setupDevice(Device *model)
{
    if (!model)
        return;
    if (SettingsStore::instance()->isTemplateMode()) {
        {
            const LockGuard guard(*this, LockOwner::ModelAccess);
            device = model;
        }
        emit attachedDevice(model->id());
        return;
    }

    // The modem the watcher offered last, if this is its attaching read.
    const quint16 place = offeredPlace;
    // Taking the key empties it, so an offer serves one call. With an empty key the place means
    // nothing and 0 is used instead.
    const QString key = std::exchange(offeredKey, QString());
    QStringList reports;
    QString text;
    lastCause.clear();
    {
        // Held back only for a modem the watcher offered: they are judged as a refusal below.
        std::optional<ReportHold> hold;
        if (!key.isEmpty())
            hold.emplace(*this, reports);
        text = readEeprom(model->chip(), key.isEmpty() ? 0 : place);
    }
    // Nothing has been attached yet at this point, so a failed read leaves the former state and
    // the modem may be offered again after its wait.
    if (text.isEmpty()) {
        reports.append(QString::fromUtf8(ReadError));
        // Waited out like a failed id read, or the watcher would read the modem again on every poll.
        if (key.isEmpty()) {
            for (const QString &report : qAsConst(reports))
                reportError(report);
        } else {
            noteRefusal(place, key, reports, readFailureCause());
        }
        return;
    }
    // The empty text goes out only when the last refusal is gone; other refused modems keep the
    // notice standing.
    if (!key.isEmpty() && refusals.remove(place) > 0 && refusals.isEmpty())
        emit refusedDevice(QString());
    QString id;
    {
        const LockGuard guard(*this, LockOwner::ModelAccess);
        QByteArray image(ImageSize, Qt::Uninitialized);
        hexToImage(text, image.data(), ImageSize);
        // Decoded as the watcher decodes it, so the model it recognised is found by its id again.
        m_lastImage = image;
        id = ModemImage::modelId(image);
        device = model;
        // 0 stands for an unknown place: the poll then accepts a modem with the same ids at any
        // place as the attached one.
        attachedPlace = key.isEmpty() ? 0 : place;
    }

    emit attachedDevice(id);
    qDebug() << "Подключено: (" << model->ident(false) << ")" << id;
}

// In template mode fills the model with default values without any tool run; otherwise reads the
// attached modem and spreads its image over the parameters.
void ThreadUSB::readConfig()
{
    // Kept locally: a receiver of valueChanged must not pull the model away mid-loop.
    Device *const model = device;

    if (SettingsStore::instance()->isTemplateMode()) {
        if (!model) {
            reportError(QString::fromUtf8(ReadError));
            return;
        }
        qDebug() << "Создаю шаблон.";
        for (Parametr *parametr : model->parametrs()) {
            parametr->setValue(QString());
            parametr->setValue(parametr->defaultValue());
            qDebug() << parametr->name().toUtf8().constData() << ": "
                     << parametr->shownValue().toUtf8().constData();
        }
        qDebug() << "Создание шаблона завершено.";
        model->markStored();
        return;
    }

    qDebug() << "Читаю данные с устройства.";
    emit operationStage(ReadOperation, QString::fromUtf8("чтение модема"));
    const QString text = readEeprom(QString(), attachedPlace);
    // Without an attached modem readEeprom() returns an empty text and sets the cause, so both
    // cases end in the same failure.
    if (text.isEmpty() || !model) {
        reportError(QString::fromUtf8(ReadError));
        emit operationFailed(ReadOperation, lastCause, QString::fromUtf8(ReadAdvice));
        return;
    }
    char image[ImageSize];
    hexToImage(text, image, ImageSize);
    m_lastImage = QByteArray(image, ImageSize);
    qDebug() << "Считываю параметры с устройства:";
    for (Parametr *parametr : model->parametrs()) {
        const QString value = parametrFromImage(image, model->baseOffset(), parametr);
        // Emptied first, so that the value read always replaces an empty one, even when it equals
        // what the page showed before.
        parametr->setValue(QString());
        parametr->setValue(value);
        qDebug() << parametr->name().toUtf8().constData() << ": " << parametr->shownValue().toUtf8().constData();
    }
    qDebug() << "Считывание параметров завершено.";
    // What the modem holds is what later edits are told apart from.
    model->markStored();
    emit operationDone(ReadOperation);
    if (SettingsStore::instance()->isConfirmOP())
        emit message(QString::fromUtf8("Считывание параметров завершено успешно."));
}

void ThreadUSB::writeConfig()
{
    if (!device) {
        reportError(QString::fromUtf8(WriteError));
        emit operationFailed(WriteOperation, QString::fromUtf8(NotAttachedCause),
                             QString::fromUtf8(NothingWrittenAdvice));
        return;
    }
    qDebug() << "Подготавливаю данные для записи:";
    const QStringList records = deviceToHex(device);
    finishWrite(writeEeprom(records.join(QLatin1Char('\n')), true));
}

// Writes a complete image, for instance from a backup. Anything but exactly ImageSize bytes is
// turned away before the tool runs.
bool ThreadUSB::writeImage(const QByteArray &image)
{
    if (!device || image.size() != ImageSize) {
        reportError(QString::fromUtf8(WriteError));
        emit operationFailed(WriteOperation, QString::fromUtf8(NotAttachedCause),
                             QString::fromUtf8(NothingWrittenAdvice));
        return false;
    }
    // The whole image in records, id area and read-only fields included.
    return finishWrite(writeEeprom(FlasherTool::imageRecords(image.constData(), ImageSize, RestoreRecordSize), false));
}

// Turns the result of writeEeprom() into signals and true or false. Each failure is reported as
// WriteError and also sent with its cause and an advice that says whether the modem may have been
// touched.
bool ThreadUSB::finishWrite(WriteResult result)
{
    switch (result) {
    case WriteResult::Written:
        device->markStored();
        emit operationDone(WriteOperation);
        if (SettingsStore::instance()->isConfirmOP())
            emit message(QString::fromUtf8("Запись параметров в устройство завершено успешно."));
        return true;
    case WriteResult::OtherModem:
        reportError(QString::fromUtf8(WriteError));
        // Announced afresh by the next poll, so the page shows the modem that is plugged.
        {
            // losingToAnother is true only while forgetDevice() sends its signal, so code running
            // then can tell this loss from an unplug; the old value returns at the end of the
            // block.
            const QScopedValueRollback<bool> losing(losingToAnother, true);
            forgetDevice();
        }
        emit operationFailed(WriteOperation, lastCause, QString::fromUtf8(OtherModemAdvice));
        return false;
    case WriteResult::NoBackup:
        reportError(QString::fromUtf8(WriteError));
        emit operationFailed(WriteOperation, lastCause,
                             QString::fromUtf8(BackupAdvice).arg(QDir(eepromBackupDir()).absolutePath()));
        return false;
    case WriteResult::NoJournal:
        reportError(QString::fromUtf8(WriteError));
        emit operationFailed(WriteOperation, lastCause,
                             QString::fromUtf8(JournalAdvice).arg(journalName()));
        return false;
    case WriteResult::NotStarted:
        reportError(QString::fromUtf8(WriteError));
        emit operationFailed(WriteOperation, lastCause, QString::fromUtf8(NothingWrittenAdvice));
        return false;
    case WriteResult::Failed:
        break;
    }
    reportError(QString::fromUtf8(WriteError));
    // Both paths go in by one arg() call, which fills %1 and %2 in a single pass; with two calls,
    // a "%2" inside the folder's name would be replaced as well.
    emit operationFailed(WriteOperation, lastCause,
                         QString::fromUtf8(PartlyWrittenAdvice)
                                 .arg(QDir(m_lastBackup).absolutePath(), shellWord(QDir(m_lastBackup).absolutePath())));
    return false;
}
