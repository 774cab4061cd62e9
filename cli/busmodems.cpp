/*
 * Finds the plugged modems with given USB ids, reads their images and writes an image to a chosen
 * one. The survey records each modem with its bus place and bytes; the caller passes such an entry
 * to the write, which reads that place again and goes on only if the bytes are the same. Modems
 * are addressed by place because several can share the same ids. The error text is shared by all
 * operations and cleared by each read, so it must be fetched before the next call.
 */
#include "busmodems.h"

#include <algorithm>

#include <libusb.h>

#include <QEventLoop>
#include <QTimer>

#include "files/settingsstore.h"
#include "files/journal.h"
#include "link/busplace.h"
#include "link/flashertool.h"
#include "link/modemwrite.h"
#include "link/usbscan.h"
#include "model/device.h"
#include "model/hexcodec.h"
#include "model/modemimage.h"

namespace {

// How often a wait looks at the bus.
const int PollMs = 200;

} // namespace

BusModems::BusModems(const QString &journalAddress, QObject *parent)
    : QObject(parent)
    , journalAddress(journalAddress)
{
}

BusModems::~BusModems() = default;

// Only sets a flag, which a running wait sees at its next poll. Nothing clears it, so later
// surveys on this object also return false.
void BusModems::stop()
{
    stopped = true;
}

// A timeout or a stop returns false with an empty error(); only unusable USB gives a text. A modem
// that cannot be read does not fail the survey: it stays in the list with its own readError.
bool BusModems::survey(const QString &usbIdent, const QString &chip, int timeoutMs)
{
    m_modems.clear();
    m_error.clear();
    if (!context) {
        m_error = QStringLiteral("USB cannot be used (libusb did not start)");
        return false;
    }
    QList<quint16> places;
    // Starts from an empty list each time, so a modem unplugged between two polls is not kept.
    const auto look = [&] {
        places.clear();
        const UsbDeviceList devices(context);
        for (ssize_t i = 0; i < devices.count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(devices.list[i], &descriptor) == 0
                    && Device::makeIdent(descriptor.idVendor, descriptor.idProduct, QString()) == usbIdent)
                places.append(busPlace(devices.list[i]));
        }
        return !places.isEmpty();
    };
    // A modem already plugged costs no wait. Otherwise the nested event loop keeps other events
    // running, which lets stop() be called meanwhile.
    if (!look()) {
        QEventLoop loop;
        QTimer poll;
        int waited = 0;
        // Time is counted in whole polls: a timeout of 500 ms ends at the third, after 600 ms. A
        // negative timeout waits without limit. The bus is looked at before the time is checked,
        // so a modem that appears at the last poll still counts.
        connect(&poll, &QTimer::timeout, &loop, [&] {
            waited += PollMs;
            if (stopped || look() || (timeoutMs >= 0 && waited >= timeoutMs))
                loop.quit();
        });
        poll.start(PollMs);
        loop.exec();
    }
    if (stopped || places.isEmpty())
        return false;
    std::sort(places.begin(), places.end());
    for (const quint16 where : qAsConst(places)) {
        Modem modem;
        modem.where = where;
        modem.place = placeText(where);
        modem.image = read(modem, chip);
        modem.readError = m_error;
        m_modems.append(modem);
    }
    // Drops what a failed read of the last modem left behind, as the survey itself succeeded.
    m_error.clear();
    return true;
}

QByteArray BusModems::read(const Modem &modem, const QString &chip)
{
    m_error.clear();
    FlasherTool tool(context);
    const QString text = tool.readEeprom(chip, modem.where);
    if (text.isEmpty()) {
        m_error = tool.cause();
        return QByteArray();
    }
    QByteArray image(ImageSize, Qt::Uninitialized);
    hexToImage(text, image.data(), ImageSize);
    return image;
}

// The modem must be an entry of a survey, with its image, as that is what the fresh read is
// compared with. A false result does not mean that the modem is unchanged: writeStarted() tells
// that.
bool BusModems::writeImage(const Modem &modem, const Device *own, const Device *imageModel, const QByteArray &image,
                           int size)
{
    // Reset first, so that an early return does not show the backup or stage of an earlier write.
    m_lastBackup.clear();
    m_writeStarted = false;
    m_writeStage = ModemWrite::BackingUp;
    const Device *kept = own ? own : imageModel;
    // The USB ids name the bootloader, and so the chip: the image's model has the same.
    const QString chip = imageModel->chip();
    const QByteArray before = read(modem, chip);
    if (before.isEmpty())
        return false;
    // Between the survey and now the modem may have been swapped for another at the same place.
    if (before != modem.image) {
        // An entry whose survey read failed ends here too: its image is empty, while the fresh one
        // is not.
        m_error = QStringLiteral("the modem at %1 no longer holds what was read from it a moment ago "
                                 "(another modem in its place?)").arg(modem.place);
        return false;
    }

    // The one write path: backup, journal entry, write, read back and compare, journal result.
    QString reason;
    Journal journal(journalAddress.isEmpty() ? SettingsStore::instance()->journal() : journalAddress);
    // A journal that does not open causes no return here; the write gets a null journal and the
    // reason instead.
    const bool journalOpen = journal.open(&reason);
    FlasherTool tool(context);
    ModemWrite write(tool, journalOpen ? &journal : nullptr, reason);
    write.setRecords(size, imageModel->eepromPageSize());
    write.setBackupModel(kept);
    JournalEntry entry;
    entry.source = QString::fromUtf8(JournalSource::Companion);
    entry.place = modem.place;
    // The hub socket, as the station names it.
    entry.port = usbPortOf(context, modem.where);
    entry.portName = SettingsStore::instance()->socketName(entry.port);
    // Taken from the bytes read before the write, so the entry names the modem as it was. Without
    // a model of its own there is no layout to read its read-only values by.
    entry.model = ModemImage::modelId(before);
    entry.modem = own ? ModemImage::readOnlyValues(own, before) : QString();
    const ModemWrite::Result result = write.write(imageModel, modem.where, before, image, entry);
    // Copied before the outcome is sorted out, so the accessors answer for failures as well.
    m_lastBackup = result.backup;
    m_writeStarted = result.touched();
    m_writeStage = result.stage;
    switch (result.stage) {
    case ModemWrite::BackingUp:
        m_error = QStringLiteral("no backup of the modem could be kept: %1").arg(result.reason);
        break;
    case ModemWrite::Journaling:
        m_error = QStringLiteral("the journal could not be written: %1").arg(result.reason);
        break;
    // The address is padded to three hex digits: 26 shows as 0x01a.
    case ModemWrite::Comparing:
        m_error = QStringLiteral("the modem holds other bytes than were written, the first at 0x%1")
                          .arg(result.mismatchAt, 3, 16, QLatin1Char('0'));
        break;
    case ModemWrite::HeldBack:
    case ModemWrite::Writing:
    case ModemWrite::ReadingBack:
        m_error = result.reason;
        break;
    case ModemWrite::Written:
        break;
    }
    // After a good write this is the whole error text; after a failed one it follows the first
    // reason.
    if (!result.finishError.isEmpty())
        m_error += (m_error.isEmpty() ? QString() : QStringLiteral("; "))
                + QStringLiteral("the journal does not hold the outcome: %1").arg(result.finishError);
    // A write whose outcome is missing from the journal returns false even if the modem holds the
    // image.
    return result.written() && result.finishError.isEmpty();
}
