#ifndef MODEMIMAGE_H
#define MODEMIMAGE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class Device;

// What a modem's EEPROM image says of the modem, for the checks and the journal of a write.
namespace ModemImage {

// The model id at the start of the image: at most 15 bytes, up to the first zero byte.
QString modelId(const QByteArray &image);
// How the modem of image differs from model's page in model id or read-only values; empty when it is
// the same modem. Secrets are shown as ***.
QString difference(const Device *model, const QByteArray &image);
// The modem's read-only values in image, "name=value" joined by "; "; secrets as ***.
QString readOnlyValues(const Device *model, const QByteArray &image);
// Each writable parameter whose field differs between the images, "name: old → new"; secrets as ***.
QStringList changes(const Device *model, const QByteArray &before, const QByteArray &after);
// The image after a write of model's values over before: the id area and every writable field laid
// over the modem's own bytes.
QByteArray written(Device *model, const QByteArray &before);

} // namespace ModemImage

#endif // MODEMIMAGE_H
