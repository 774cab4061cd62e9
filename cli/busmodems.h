#ifndef BUSMODEMS_H
#define BUSMODEMS_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "link/modemwrite.h"

#include "link/usbcontext.h"

class Device;

// Every plugged modem with one pair of USB ids, each read at its own bus place, and a whole image
// written to the one named by its place: the restore's view of the bus, where the device link sees
// only the first modem.
class BusModems : public QObject
{
    Q_OBJECT
public:
    struct Modem
    {
        quint16 where = 0;
        QString place;       // "usb:BBB:DDD"
        QByteArray image;    // the whole EEPROM image; empty when the read failed
        QString readError;   // why the read failed, in the technician's words
    };

    // Writes are journaled in journalAddress (a file or a postgresql:// address); empty: the settings' journal.
    explicit BusModems(const QString &journalAddress = QString(), QObject *parent = nullptr);
    ~BusModems() override;

    // Waits until a device with the USB ids of usbIdent ("vvvv:pppp;") is plugged, then reads every one
    // with chip; false when timeoutMs ran out, stop() was called or USB could not be used (error()).
    bool survey(const QString &usbIdent, const QString &chip, int timeoutMs);
    // The modems the last survey found, in the order of their places.
    QList<Modem> modems() const { return m_modems; }

    // Writes the first size bytes of image, laid out as imageModel's, to modem, provided it still holds
    // what the survey read: reads it afresh, keeps its backup as a modem of own (its own model, or
    // imageModel when its id names none), journals the write, writes, reads back and compares. false
    // with error() and writeStage() otherwise.
    bool writeImage(const Modem &modem, const Device *own, const Device *imageModel, const QByteArray &image,
                    int size);
    // The modem's whole image read afresh; empty with error() when the read failed.
    QByteArray read(const Modem &modem, const QString &chip);
    // The backup made before the last write that got as far as the flashing tool; empty when none.
    QString lastBackup() const { return m_lastBackup; }
    // Whether the last writeImage() reached the flashing tool: the modem may hold part of the image.
    bool writeStarted() const { return m_writeStarted; }
    // How far the last writeImage() got; BackingUp too when it stopped before the backup.
    ModemWrite::Stage writeStage() const { return m_writeStage; }
    // Why the last survey, read or write failed, in the technician's words.
    QString error() const { return m_error; }

    // Ends a wait as soon as possible.
    void stop();

private:
    const UsbContext usb;
    libusb_context *const context = usb.get();
    QString journalAddress;
    QList<Modem> m_modems;
    QString m_lastBackup;
    QString m_error;
    bool m_writeStarted = false;
    ModemWrite::Stage m_writeStage = ModemWrite::BackingUp;
    bool stopped = false;
};

#endif // BUSMODEMS_H
