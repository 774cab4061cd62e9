// The parameter file reader on any bytes: a refused file changes no value; an accepted one,
// saved again and read back, gives the same values.
#include <QBuffer>
#include <QList>
#include <QScopedPointer>
#include <QStringList>

#include <cstdint>

#include "files/parametrfile.h"
#include "fuzzsupport.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// The model of the seed files: an id area, fields of several sizes, one read-only, one near the
// image end and one reaching past it.
Device *makeModel()
{
    auto *device = new Device(nullptr, QStringLiteral("A1"), QStringLiteral("Модем"), 16, 0x3EB,
                              0x2FFB, QStringLiteral("atxmega32a4u"));
    const auto add = [device](const char *name, int offset, int len, const char *value, bool readOnly) {
        device->addParametr(QString::fromLatin1(name), offset, len, QString::fromLatin1(value),
                            QString(), QString(), -1, readOnly);
    };
    add("APN", 0, 0x20, "internet", false);
    add("PIN", 0x20, 6, "0000", false);
    add("Serial", 0x26, 9, "SN1", true);
    add("Name", 0x2F, 0x11, "", false);
    add("Tail", ImageSize - 16 - 24, 16, "end", false);
    add("Past", ImageSize - 16 - 4, 8, "past", false);
    return device;
}

QStringList values(const Device *device)
{
    QStringList list;
    for (const Parametr *parametr : device->parametrs())
        list << parametr->value();
    return list;
}

// What the window does with a file: scan, check, then apply. False when the file is refused.
bool load(const QByteArray &bytes, Device *device)
{
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    const ParametrFileData data = scanParametrFile(&file);
    if (!data.isWellFormed() || !parametrFileMismatch(data, device).isEmpty())
        return false;
    applyParametrFile(data, device);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] { qInstallMessageHandler(quietMessages); return true; }();
    Q_UNUSED(init)

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QScopedPointer<Device> device(makeModel());
    const QStringList before = values(device.data());
    if (!load(bytes, device.data())) {
        FUZZ_CHECK(values(device.data()) == before);
        return 0;
    }
    const QStringList loaded = values(device.data());
    // Read-only fields and fields past the image keep their values.
    FUZZ_CHECK(loaded.at(2) == before.at(2));
    FUZZ_CHECK(loaded.at(5) == before.at(5));

    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    FUZZ_CHECK(writeParametrFile(&saved, device.data()));
    QScopedPointer<Device> other(makeModel());
    FUZZ_CHECK(load(saved.data(), other.data()));
    const QStringList reread = values(other.data());
    const QList<Parametr *> parametrs = device->parametrs();
    for (int i = 0; i < parametrs.size(); ++i) {
        if (parametrs.at(i)->isReadOnly() || i == 5)
            continue;
        // A value that fills its field or has no CP1251 byte is cut or replaced once, then kept.
        if (survivesField(loaded.at(i), parametrs.at(i)->len()))
            FUZZ_CHECK(reread.at(i) == loaded.at(i));
    }
    // A second save of what came back changes nothing more.
    QBuffer again;
    again.open(QIODevice::WriteOnly);
    FUZZ_CHECK(writeParametrFile(&again, other.data()));
    QScopedPointer<Device> third(makeModel());
    FUZZ_CHECK(load(again.data(), third.data()));
    FUZZ_CHECK(values(third.data()) == reread);
    return 0;
}
