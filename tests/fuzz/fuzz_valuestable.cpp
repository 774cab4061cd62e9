// The values table reader on any bytes: every record, written again and read back, gives the same
// cells; a table that binds cleanly to the model gives every modem only values its rules accept.
#include <QFile>
#include <QScopedPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

#include "files/csvtable.h"
#include "files/valuestable.h"
#include "fuzzsupport.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

// A model with a read-only key and one parameter of each kind of rule.
Device *makeModel()
{
    auto *device = new Device(nullptr, QStringLiteral("A1"), QStringLiteral("Модем"), 16, 0x3EB,
                              0x2FFB, QStringLiteral("atxmega32a4u"));
    const auto add = [device](const char *name, int offset, int len, const char *value, bool readOnly,
                              const ValueRules &rules) {
        Parametr *parametr = device->addParametr(QString::fromUtf8(name), offset, len, QString::fromUtf8(value),
                                                 QString(), QString(), -1, readOnly);
        parametr->setRules(rules);
    };
    ValueRules text;
    add("Серийный номер", 0, 12, "SN1", true, text);
    add("APN", 0x10, 0x20, "internet", false, text);
    ValueRules pin;
    pin.pattern = QStringLiteral("[0-9]{4,8}");
    pin.secret = true;
    add("PIN", 0x30, 9, "0000", false, pin);
    ValueRules port;
    port.type = ValueType::Int;
    port.hasMin = port.hasMax = true;
    port.min = 1;
    port.max = 65535;
    add("Порт", 0x40, 6, "8080", false, port);
    ValueRules flag;
    flag.type = ValueType::Bool;
    add("Роуминг", 0x48, 2, "0", false, flag);
    ValueRules mode;
    mode.type = ValueType::List;
    mode.values = QStringList{QStringLiteral("GSM"), QStringLiteral("GPRS")};
    add("Режим", 0x4A, 5, "GSM", false, mode);
    return device;
}

// Every record of text, as the table reader splits it; stops at the first record it refuses.
QList<QStringList> records(const QString &text, QLatin1Char *separator)
{
    QList<QStringList> list;
    int pos = 0;
    int line = 1;
    QStringList cells;
    QString error;
    *separator = CsvTable::separatorAt(text, 0);
    while (pos < text.size() && CsvTable::readRecord(text, &pos, &line, *separator, &cells, &error))
        list.append(cells);
    return list;
}

void checkRecordsRoundTrip(const QByteArray &bytes)
{
    QString text;
    int badLine = 0;
    if (!CsvTable::decode(bytes, &text, &badLine))
        return;
    QLatin1Char separator(',');
    for (const QStringList &cells : records(text, &separator)) {
        const QString written = CsvTable::joinRow(cells, separator);
        int pos = 0;
        int line = 1;
        QStringList again;
        QString error;
        FUZZ_CHECK(CsvTable::readRecord(written, &pos, &line, separator, &again, &error));
        FUZZ_CHECK(pos == written.size());
        FUZZ_CHECK(again == cells);
    }
}

void checkBoundTable(const QString &path)
{
    ValuesTable table;
    QString error;
    if (!table.read(path, &error))
        return;
    QScopedPointer<Device> model(makeModel());
    if (!table.bind(model.data()).isEmpty())
        return;
    for (int row = 0; row < table.rowCount(); ++row) {
        QScopedPointer<Device> device(makeModel());
        table.apply(row, device.data());
        FUZZ_CHECK(device->invalidFields().isEmpty());
        for (const Parametr *parametr : device->parametrs())
            FUZZ_CHECK(parametr->isReadOnly() || parametr->invalidReason().isEmpty());
        if (table.keyColumn() >= 0)
            FUZZ_CHECK(table.findRow(table.row(row).at(table.keyColumn())) == row);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] { qInstallMessageHandler(quietMessages); return true; }();
    Q_UNUSED(init)
    // The reader takes a file: one file of the run, written anew for each input.
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("table.csv"));

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    checkRecordsRoundTrip(bytes);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    checkBoundTable(path);
    return 0;
}
