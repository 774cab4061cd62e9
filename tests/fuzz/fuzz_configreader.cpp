// The description file reader on any bytes: every parameter it keeps comes from one parametr
// element, the models it gives never lead the codec outside the image, and a report changes nothing
// of what it reads while every line it names is in the file.
#include <QBuffer>
#include <QList>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>

#include "fuzzsupport.h"
#include "tests/support/descriptionbytes.h"
#include "model/hexcodec.h"
#include "model/configreader.h"
#include "model/device.h"
#include "model/parametr.h"

namespace {

QString key(const QString &name, int offset, int len, bool readOnly)
{
    return QStringLiteral("%1|%2|%3|%4").arg(name).arg(offset).arg(len).arg(readOnly);
}

// The parametr elements that end inside a device element (an inner device's end ends the model),
// found by a plain pass of its own.
QStringList parametrElements(const QByteArray &bytes)
{
    QStringList found;
    // Opened as the reader's file is, so both see the same line ends.
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    QXmlStreamReader xml(&file);
    bool inDevice = false;
    QString pending;
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
        if (xml.name() == QLatin1String("device")) {
            if (xml.isStartElement())
                inDevice = true;
            else if (xml.isEndElement())
                inDevice = false;
            continue;
        }
        if (!inDevice)
            continue;
        if (xml.isEndElement() && xml.name() == QLatin1String("parametr")) {
            found << pending;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        // The reader takes only the text of a default element.
        if (xml.name() == QLatin1String("default")) {
            xml.readElementText(QXmlStreamReader::SkipChildElements);
            continue;
        }
        if (xml.name() != QLatin1String("parametr"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        bool ok = false;
        const int readOnly = a.value(QLatin1String("readonly")).toInt(&ok, 10);
        pending = key(a.value(QLatin1String("name")).toString(),
                      a.value(QLatin1String("offset")).toInt(nullptr, 16),
                      a.value(QLatin1String("len")).toInt(nullptr, 16), ok && readOnly != 0);
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] { qInstallMessageHandler(quietMessages); return true; }();
    Q_UNUSED(init)

    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    bool result = false;
    const QList<Device *> devices = readDescription(bytes, &result);

    QStringList kept;
    for (Device *device : qAsConst(devices)) {
        for (Parametr *parametr : device->parametrs()) {
            kept << key(parametr->name(), parametr->offset(), parametr->len(), parametr->isReadOnly());
            GuardedImage image;
            hexToImage(QString(), image.data(), ImageSize);
            parametrFromImage(image.constData(), device->baseOffset(), parametr);
        }
        // Grouped parameters belong to the model.
        const auto tabs = device->tabs();
        for (const QList<ParametrGroup *> &groups : tabs) {
            for (ParametrGroup *group : groups) {
                for (Parametr *parametr : group->parameters())
                    FUZZ_CHECK(device->parametrs().contains(parametr));
            }
        }
        GuardedImage written;
        hexToImage(deviceToHex(device).join(QLatin1Char('\n')), written.data(), ImageSize);
        FUZZ_CHECK(written.guardsIntact());
    }
    ConfigReport report;
    bool reportedResult = false;
    const QList<Device *> reported = readDescription(bytes, &reportedResult, &report);
    FUZZ_CHECK(reportedResult == result && reported.size() == devices.size());
    for (int i = 0; i < devices.size(); ++i)
        FUZZ_CHECK(reported.at(i)->parametrs().size() == devices.at(i)->parametrs().size());
    FUZZ_CHECK(report.models.size() == devices.size() + (report.refused ? 1 : 0));
    FUZZ_CHECK(result || report.hasError());
    const int lines = bytes.count('\n') + bytes.count('\r') + 1;
    for (const ConfigReport::Problem &problem : qAsConst(report.problems))
        FUZZ_CHECK(problem.line >= 1 && problem.line <= lines);
    qDeleteAll(reported);

    if (result) {
        QStringList elements = parametrElements(bytes);
        std::sort(kept.begin(), kept.end());
        std::sort(elements.begin(), elements.end());
        if (kept != elements) {
            for (const QString &k : qAsConst(kept))
                if (!elements.contains(k))
                    fprintf(stderr, "kept, no element: %s\n", qPrintable(k));
            for (const QString &e : qAsConst(elements))
                if (!kept.contains(e))
                    fprintf(stderr, "element, not kept: %s\n", qPrintable(e));
        }
        FUZZ_CHECK(kept == elements);
    }
    qDeleteAll(devices);
    return 0;
}
