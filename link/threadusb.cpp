#include "threadusb.h"

#include <optional>
#include <utility>

#include <libusb.h>

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QProcess>
#include <QTimer>

#include "app/appbasename.h"
#include "files/eeprombackup.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/parametr.h"
#include "app/settings.h"

namespace {

const char ReadError[] = "Возникла ошибка чтения параметров из устройства.";
const char WriteError[] = "Возникла ошибка записи параметров в устройство.";
const char StartError[] = "Ошибка API соеденения с устройством.";
const char FinishError[] = "Ошибка API получения данных с устройства.";
const char WriteSuccessEnding[] = "bytes memory (100.00%).\r\n";
const char EndRecordLine[] = ":00000001FF\n";
// The chip named for a modem whose USB ids no model gives a chip for.
const char IdentChip[] = "atxmega32a4u";
const char UnknownIdError[] = "Идентификатор модели в устройстве не найден в списке моделей: \"%1\"";
// A refused modem is read again after 1 s, then after twice the last wait, at most 30 s.
const int FirstRetryMs = 1000;
const int LastRetryMs = 30000;

// The GUI cannot repaint while the tool runs: show that the program is busy, not hung.
class BusyCursor
{
public:
    BusyCursor()
        : active(qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (active)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~BusyCursor()
    {
        if (active)
            QApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;

private:
    const bool active;
};

QString toolProgram()
{
    return QStringLiteral("./") + appBaseName + QStringLiteral(".dll");
}

// The tool prints UTF-8 text; anything after a zero byte is not part of it.
QString toolText(const QByteArray &bytes)
{
    return QString(bytes);
}

// The model id at the start of the image: at most 15 bytes, up to the first zero byte.
const char *imageId(char *image)
{
    image[15] = 0;
    return image;
}

} // namespace

// Releases the lock on every return, as QMutexLocker does for a mutex.
class ThreadUSB::LockGuard
{
public:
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

namespace {

// Where a device sits on the bus: it keeps this place until it is unplugged.
quint16 busPlace(libusb_device *device)
{
    return quint16(libusb_get_bus_number(device) << 8 | libusb_get_device_address(device));
}

// Frees libusb's device list on every return of a poll.
class DeviceList
{
public:
    explicit DeviceList(libusb_context *context) : count(libusb_get_device_list(context, &list)) {}
    ~DeviceList()
    {
        if (count >= 0)
            libusb_free_device_list(list, 1);
    }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    libusb_device **list = nullptr;
    const ssize_t count;
};

} // namespace

ThreadUSB::ThreadUSB(QObject *parent)
    : QObject(parent)
{
    clock.start();
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &ThreadUSB::timeIsUp);
    device = nullptr;
    if (libusb_init(&context) != 0) {
        context = nullptr;
        reportError(QString::fromUtf8("Ошибка инициализации стека USB."));
        lockOwner = LockOwner::NoUsbStack;
    } else {
        libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    }
    timer->start(100);
}

ThreadUSB::~ThreadUSB()
{
    if (context)
        libusb_exit(context);
}

void ThreadUSB::setIdents(const QStringList &idents)
{
    this->idents = idents;
}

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
    startTimeout = startMs;
    finishTimeout = finishMs;
}

bool ThreadUSB::lock(LockOwner owner)
{
    if (lockOwner != LockOwner::Free)
        return false;
    lockOwner = owner;
    mutex.lock();
    return true;
}

void ThreadUSB::unlock(LockOwner owner)
{
    if (lockOwner != owner)
        return;
    lockOwner = LockOwner::Free;
    mutex.unlock();
}

void ThreadUSB::reportError(const QString &text)
{
    if (heldReports) {
        heldReports->append(text);
        return;
    }
    qDebug() << text;
    emit error(text);
}

void ThreadUSB::timeIsUp()
{
    if (lockOwner != LockOwner::Free)
        return;
    const LockGuard guard(*this, LockOwner::Poll);

    const DeviceList devices(context);
    if (devices.count < 0) {
        reportError(QString::fromUtf8("Ошибка получения списка устройств"));
        return;
    }
    forgetLeftRefusals(devices.list, int(devices.count));
    if (devices.count == 0) {
        if (device) {
            device = nullptr;
            if (!Settings::instance()->isTemplateMode())
                emit disconnectedDevice();
        }
        return;
    }

    bool seen = false;
    for (ssize_t i = 0; i < devices.count; ++i) {
        libusb_device_descriptor descriptor;
        const int result = libusb_get_device_descriptor(devices.list[i], &descriptor);
        if (result < 0) {
            reportError(QString::fromUtf8("Невозможно получить дескриптор устройства. Код ошибки[%1]")
                                .arg(result));
            continue;
        }
        const QString key = Device::makeIdent(descriptor.idVendor, descriptor.idProduct, QString());
        if (device && device->ident(false) == key)
            seen = true;
        const QStringList matches = idents.filter(key, Qt::CaseSensitive);
        if (!matches.isEmpty() && !device) {
            // In template mode no tool runs, so there is nothing to wait for.
            const bool templateMode = Settings::instance()->isTemplateMode();
            const quint16 where = busPlace(devices.list[i]);
            if (!templateMode && !readDue(where, key))
                continue;
            QStringList reports;
            QString modelId;
            {
                const ReportHold hold(*this, reports);
                modelId = readModelId(chipFor(key));
            }
            const QString full = Device::makeIdent(descriptor.idVendor, descriptor.idProduct, modelId);
            if (matches.contains(full, Qt::CaseSensitive)) {
                for (const QString &text : qAsConst(reports))
                    reportError(text);
                // A refusal stands until the modem is attached: its attaching read may fail too.
                offeredPlace = where;
                offeredKey = key;
                if (!templateMode)
                    emit connectedDevice(full);
                return;
            }
            if (!templateMode) {
                if (reports.isEmpty())
                    reports.append(QString::fromUtf8(UnknownIdError).arg(modelId));
                noteRefusal(where, key, reports);
            }
        }
    }
    if (!seen && device) {
        device = nullptr;
        if (!Settings::instance()->isTemplateMode())
            emit disconnectedDevice();
    }
}

void ThreadUSB::forgetLeftRefusals(libusb_device *const *list, int count)
{
    if (refusals.isEmpty())
        return;
    QHash<quint16, Refusal> present;
    for (int i = 0; i < count; ++i) {
        const auto refusal = refusals.constFind(busPlace(list[i]));
        if (refusal != refusals.cend())
            present.insert(refusal.key(), refusal.value());
    }
    if (present.size() == refusals.size())
        return;
    // A modem plugged in again starts afresh.
    refusals = present;
    emit refusedDevice(refusals.isEmpty() ? QString() : refusals.cbegin()->reports.first());
}

bool ThreadUSB::readDue(quint16 where, const QString &key) const
{
    const auto refusal = refusals.constFind(where);
    return refusal == refusals.cend() || refusal->key != key || clockMs() >= refusal->retryAt;
}

void ThreadUSB::noteRefusal(quint16 where, const QString &key, const QStringList &reports)
{
    Refusal &refusal = refusals[where];
    const bool fresh = refusal.key != key;
    const bool changed = fresh || refusal.reports != reports;
    refusal.delayMs = fresh ? FirstRetryMs : qMin(refusal.delayMs * 2, LastRetryMs);
    refusal.retryAt = clockMs() + refusal.delayMs;
    refusal.key = key;
    if (!changed)
        return;
    refusal.reports = reports;
    for (const QString &text : reports)
        reportError(text);
    emit refusedDevice(reports.first());
}

QString ThreadUSB::readModelId(const QString &chip)
{
    if (Settings::instance()->isTemplateMode())
        return QStringLiteral("NULL");
    const QString text = readEeprom(chip);
    if (text.isEmpty()) {
        reportError(QString::fromUtf8(ReadError));
        return QString();
    }
    char image[ImageSize];
    {
        const LockGuard guard(*this, LockOwner::ModelAccess);
        hexToImage(text, image, ImageSize);
    }
    return QString::fromLocal8Bit(imageId(image));
}

bool ThreadUSB::runTool(const QStringList &arguments, const QByteArray &input, ToolRun &run)
{
    QProcess process;
    process.start(toolProgram(), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(startTimeout)) {
        reportError(QString::fromUtf8(StartError));
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(finishTimeout)) {
        reportError(QString::fromUtf8(FinishError));
        return false;
    }
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errorText = toolText(process.readAllStandardError());
    run.output = toolText(process.readAllStandardOutput());
    return true;
}

QString ThreadUSB::readEeprom(const QString &chip)
{
    if (chip.isEmpty() && !device)
        return QString();
    const QString usedChip = chip.isEmpty() ? device->chip() : chip;
    const LockGuard guard(*this, LockOwner::ReadRun);
    const BusyCursor busy;

    ToolRun run;
    if (!runTool({QStringLiteral("DeviceDFU.exe"), usedChip, QStringLiteral("read"), QStringLiteral("--eeprom")},
                 QByteArray(), run))
        return QString();

    // A tool that crashed or failed delivered no EEPROM, whatever it printed.
    if (!run.normalExit || run.exitCode != 0) {
        reportError(run.errorText.isEmpty() ? QString::fromUtf8(ReadError) : run.errorText);
        return QString();
    }
    if (!run.errorText.isEmpty() && run.output.isEmpty())
        reportError(run.errorText);
    return run.output;
}

bool ThreadUSB::writeEeprom(const QString &hexText)
{
    if (!device)
        return false;
    const QString current = readEeprom(QString());
    if (current.isEmpty()) {
        reportError(QString::fromUtf8(ReadError));
        return false;
    }
    char image[ImageSize];
    hexToImage(current, image, ImageSize);
    // No modem is written without a copy of what it held.
    QString reason;
    if (writeEepromBackup(device, image, QDateTime::currentDateTime(), &reason).isEmpty()) {
        const QString text = eepromBackupFailedText(reason);
        reportError(text);
        emit message(text);
        return false;
    }
    hexToImage(hexText, image, -ImageSize);

    // Only what the image holds can be sent; a page size of 0 sends no data.
    const int size = qMin(device->eepromMemorySize(), ImageSize);
    const int page = device->eepromPageSize();
    QStringList records;
    if (page > 0) {
        for (int address = 0; address < size; address += page)
            records.append(imageToHex(address, qMin(page, size - address), image));
    }
    records.append(QLatin1String(EndRecordLine));
    const QString text = records.join(QLatin1Char('\n'));

    qDebug() << "Начинаю запись в устройство.";
    const LockGuard guard(*this, LockOwner::WriteRun);
    const BusyCursor busy;

    ToolRun run;
    if (!runTool({QStringLiteral("DeviceDFU.exe"), device->chip(), QStringLiteral("flash"),
                  QStringLiteral("--eeprom"), QStringLiteral("--force"), QStringLiteral("STDIN")},
                 text.toLatin1(), run))
        return false;

    // Done only when the tool confirmed the whole image was written.
    const bool done = run.normalExit && run.exitCode == 0
            && run.errorText.endsWith(QLatin1String(WriteSuccessEnding), Qt::CaseSensitive);
    if (!done)
        reportError(run.errorText.isEmpty() ? QString::fromUtf8(WriteError) : run.errorText);
    qDebug() << "Запись в устройство завершена.";
    return done;
}

void ThreadUSB::setupDevice(Device *model)
{
    if (!model)
        return;
    if (Settings::instance()->isTemplateMode()) {
        {
            const LockGuard guard(*this, LockOwner::ModelAccess);
            device = model;
        }
        emit attachedDevice(model->id());
        return;
    }

    // The modem the watcher offered last, if this is its attaching read.
    const quint16 place = offeredPlace;
    const QString key = std::exchange(offeredKey, QString());
    QStringList reports;
    QString text;
    {
        // Held back only for a modem the watcher offered: they are judged as a refusal below.
        std::optional<ReportHold> hold;
        if (!key.isEmpty())
            hold.emplace(*this, reports);
        text = readEeprom(model->chip());
    }
    if (text.isEmpty()) {
        reports.append(QString::fromUtf8(ReadError));
        // Waited out like a failed id read, or the watcher would read the modem again on every poll.
        if (key.isEmpty()) {
            for (const QString &report : qAsConst(reports))
                reportError(report);
        } else {
            noteRefusal(place, key, reports);
        }
        return;
    }
    if (!key.isEmpty() && refusals.remove(place) > 0 && refusals.isEmpty())
        emit refusedDevice(QString());
    QString id;
    {
        const LockGuard guard(*this, LockOwner::ModelAccess);
        char image[ImageSize];
        hexToImage(text, image, ImageSize);
        // Decoded as the watcher decodes it, so the model it recognised is found by its id again.
        id = QString::fromLocal8Bit(imageId(image));
        device = model;
    }

    emit attachedDevice(id);
    qDebug() << "Подключено: (" << model->ident(false) << ")" << id;
}

void ThreadUSB::readConfig()
{
    // Kept locally: a receiver of valueChanged must not pull the model away mid-loop.
    Device *const model = device;

    if (Settings::instance()->isTemplateMode()) {
        if (!model) {
            reportError(QString::fromUtf8(ReadError));
            return;
        }
        qDebug() << "Создаю шаблон.";
        for (Parametr *parametr : model->parametrs()) {
            parametr->setValue(QString());
            parametr->setValue(parametr->defaultValue());
            qDebug() << parametr->name().toUtf8().constData() << ": "
                     << parametr->value().toUtf8().constData();
        }
        qDebug() << "Создание шаблона завершено.";
        return;
    }

    qDebug() << "Читаю данные с устройства.";
    const QString text = readEeprom(QString());
    if (text.isEmpty() || !model) {
        reportError(QString::fromUtf8(ReadError));
        return;
    }
    char image[ImageSize];
    hexToImage(text, image, ImageSize);
    qDebug() << "Считываю параметры с устройства:";
    for (Parametr *parametr : model->parametrs()) {
        const QString value = parametrFromImage(image, model->baseOffset(), parametr);
        parametr->setValue(QString());
        parametr->setValue(value);
        qDebug() << parametr->name().toUtf8().constData() << ": " << value.toUtf8().constData();
    }
    qDebug() << "Считывание параметров завершено.";
    if (Settings::instance()->isConfirmOP())
        emit message(QString::fromUtf8("Считывание параметров завершено успешно."));
}

void ThreadUSB::writeConfig()
{
    if (!device) {
        reportError(QString::fromUtf8(WriteError));
        return;
    }
    qDebug() << "Подготавливаю данные для записи:";
    const QStringList records = deviceToHex(device);
    if (writeEeprom(records.join(QLatin1Char('\n')))) {
        if (Settings::instance()->isConfirmOP())
            emit message(QString::fromUtf8("Запись параметров в устройство завершено успешно."));
    } else {
        reportError(QString::fromUtf8(WriteError));
    }
}
