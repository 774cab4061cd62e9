#include <sys/resource.h>
#include <unistd.h>

#include <libusb.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <QtTest>
#include <QEventLoop>
#include <QTemporaryDir>

#include "files/appbasename.h"
#include "model/device.h"
#include "ui/settings.h"
#include "link/busplace.h"
#include "link/threadusb.h"
#include "link/usbcontext.h"
#include "link/usbscan.h"
#include "tests/support/fakedfu.h"
#include "tests/support/linkworkdir.h"
#include "tests/support/logcapture.h"
#include "tools/virtualmodem/usbtestbed.h"

namespace {

const QString ModemA = QStringLiteral("modem-2fe4");
const QString ModemB = QStringLiteral("modem-2ff4");
const QString Other = QStringLiteral("other-1234");

// Long enough for several 100 ms polls to act if they were going to.
const int QuietMs = 500;
// Hotplug events and tool runs are slow under sanitizers on a busy machine.
const int ArrivalMs = 15000;

// The USB ids of each device the tests plug in.
QPair<quint16, quint16> idsOf(const QString &device)
{
    if (device == ModemA)
        return {0x03eb, 0x2fe4};
    if (device == ModemB)
        return {0x03eb, 0x2ff4};
    return {0x1234, 0x5678};
}

QByteArray eepromWithId(const QByteArray &id)
{
    QByteArray image(2048, char(0xFF));
    image.replace(0, id.size() + 1, QByteArray(id.constData(), id.size() + 1));
    return image;
}

// The chip named by each tool run, in order.
QStringList chipsRead()
{
    QStringList chips;
    for (const QString &command : FakeDfu::runs().commands)
        chips.append(command.section(QLatin1Char(' '), 1, 1));
    return chips;
}

// The watcher with a clock that moves only when the test moves it.
class Link : public ThreadUSB
{
public:
    qint64 now = 0;

protected:
    qint64 clockMs() const override { return now; }
};

} // namespace

class tst_UsbWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listedModemComesAndGoes_data();
    void listedModemComesAndGoes();
    void nothingAnnounced_data();
    void nothingAnnounced();
    void firstOfTwoModemsAnnounced();
    void usbStackInitFailure();
    void chipOfListedModel_data();
    void chipOfListedModel();
    void refusedModemBacksOff_data();
    void refusedModemBacksOff();
    void failedAttachBacksOff();
    void scanNamesPlaceAndPort();
    void goneBeforeItsHotplugEvent();

private:
    void plug(const QString &device);
    void unplug(const QString &device);
    void startLink();

    std::unique_ptr<UsbTestbed> bus;
    // The address of each plugged device.
    QHash<QString, int> addresses;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<LinkWorkDir> workDir;
    std::unique_ptr<Link> link;
    std::vector<std::unique_ptr<Device>> models;
    bool nestedLoop = false;
    // The modem fails every read from its first attaching read on.
    bool failFromAttach = false;
};

void tst_UsbWatcher::initTestCase()
{
    appBaseName = QStringLiteral("tst_usbwatcher");
    log.reset(new LogCapture);
}

void tst_UsbWatcher::cleanupTestCase()
{
    log.reset();
}

void tst_UsbWatcher::init()
{
    workDir.reset(new LinkWorkDir(eepromWithId("ABC")));
    QVERIFY(workDir->isReady());
    Settings::instance()->setTemplateMode(false);
    log->clear();
    nestedLoop = false;
    failFromAttach = false;

    // The bus must exist before libusb starts.
    QVERIFY2(UsbTestbed::isUnderWrapper(), "run the test under umockdev-wrapper");
    bus.reset(new UsbTestbed);
    models.emplace_back(new Device(nullptr, "ABC", "Modem A", 16, 0x03eb, 0x2fe4, "atxmega64a4u"));
    models.emplace_back(new Device(nullptr, "ABC", "Modem B", 16, 0x03eb, 0x2ff4, "atmega32u4"));
}

void tst_UsbWatcher::cleanup()
{
    link.reset();
    models.clear();
    addresses.clear();
    bus.reset();
    workDir.reset();
}

void tst_UsbWatcher::plug(const QString &device)
{
    const QPair<quint16, quint16> ids = idsOf(device);
    const int address = bus->plug(ids.first, ids.second);
    QVERIFY2(address > 0, qPrintable(bus->error()));
    addresses.insert(device, address);
}

void tst_UsbWatcher::unplug(const QString &device)
{
    bus->unplug(addresses.take(device));
}

// Wires the link as the main window does: an announced modem gets its model attached.
void tst_UsbWatcher::startLink()
{
    link.reset(new Link);
    QList<Device *> listed;
    for (const auto &model : models)
        listed.append(model.get());
    link->setModels(listed);
    connect(link.get(), &ThreadUSB::connectedDevice, this, [this](const QString &ident) {
        if (nestedLoop) {
            // A modal box opened by the receiver keeps the timer firing.
            QEventLoop loop;
            QTimer::singleShot(QuietMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (std::exchange(failFromAttach, false))
            QVERIFY(FakeDfu::setFault(QStringLiteral("stderr")));
        for (const auto &model : models) {
            if (model->ident(true) == ident)
                link->setupDevice(model.get());
        }
    });
}

void tst_UsbWatcher::listedModemComesAndGoes_data()
{
    QTest::addColumn<bool>("otherDevice");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("failedButtons");

    QTest::newRow("alone on the bus") << false << false << false;
    QTest::newRow("beside an unlisted device") << true << false << false;
    QTest::newRow("receiver runs a nested event loop") << false << true << false;
    QTest::newRow("failed read and write while attached") << false << false << true;
}

void tst_UsbWatcher::listedModemComesAndGoes()
{
    QFETCH(bool, otherDevice);
    QFETCH(bool, nested);
    QFETCH(bool, failedButtons);

    nestedLoop = nested;
    startLink();
    QSignalSpy connected(link.get(), &ThreadUSB::connectedDevice);
    QSignalSpy disconnected(link.get(), &ThreadUSB::disconnectedDevice);
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    if (otherDevice)
        plug(Other);
    plug(ModemA);

    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, ArrivalMs);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), QStringLiteral("03eb:2fe4;ABC"));
    QCOMPARE(attached.at(0).at(0).toString(), QStringLiteral("ABC"));
    // The model id read and the attaching read; none while the modem stays.
    QTest::qWait(QuietMs);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(FakeDfu::runs().commands.size(), 2);
    if (failedButtons) {
        // Runs started outside a poll give the lock back on their failure paths too.
        QVERIFY(FakeDfu::uninstall());
        QSignalSpy errors(link.get(), &ThreadUSB::error);
        link->readConfig();
        link->writeConfig();
        QCOMPARE(errors.count(), 5);
    }

    unplug(ModemA);
    QTRY_COMPARE_WITH_TIMEOUT(disconnected.count(), 1, ArrivalMs);
    QTest::qWait(QuietMs);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(FakeDfu::runs().commands.size(), 2);
}

void tst_UsbWatcher::nothingAnnounced_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("templateMode");

    QTest::newRow("unlisted device") << Other << false;
    QTest::newRow("listed modem in template mode") << ModemA << true;
}

void tst_UsbWatcher::nothingAnnounced()
{
    QFETCH(QString, device);
    QFETCH(bool, templateMode);

    Settings::instance()->setTemplateMode(templateMode);
    startLink();
    QSignalSpy connected(link.get(), &ThreadUSB::connectedDevice);
    QSignalSpy disconnected(link.get(), &ThreadUSB::disconnectedDevice);
    QSignalSpy errors(link.get(), &ThreadUSB::error);
    plug(device);
    QTest::qWait(QuietMs);
    unplug(device);
    QTest::qWait(QuietMs);

    QCOMPARE(connected.count(), 0);
    QCOMPARE(disconnected.count(), 0);
    QCOMPARE(errors.count(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("runs.log")));
}

void tst_UsbWatcher::firstOfTwoModemsAnnounced()
{
    // Both on the bus before libusb starts, so every poll lists them in the same order.
    plug(ModemA);
    plug(ModemB);
    libusb_context *context = nullptr;
    QCOMPARE(libusb_init(&context), 0);
    libusb_device **list = nullptr;
    QCOMPARE(libusb_get_device_list(context, &list), ssize_t(2));
    libusb_device_descriptor descriptor;
    QCOMPARE(libusb_get_device_descriptor(list[0], &descriptor), 0);
    const QString first = Device::makeIdent(descriptor.idVendor, descriptor.idProduct, QStringLiteral("ABC"));
    libusb_free_device_list(list, 1);
    libusb_exit(context);

    startLink();
    QSignalSpy connected(link.get(), &ThreadUSB::connectedDevice);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, ArrivalMs);
    QTest::qWait(QuietMs);

    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), first);
    QCOMPARE(FakeDfu::runs().commands.size(), 2);
}

void tst_UsbWatcher::usbStackInitFailure()
{
    // With no file descriptor left, libusb cannot start.
    rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    rlimit exhausted = saved;
    exhausted.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    startLink();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    QSignalSpy connected(link.get(), &ThreadUSB::connectedDevice);
    QSignalSpy errors(link.get(), &ThreadUSB::error);
    plug(ModemA);
    QTest::qWait(QuietMs);

    QCOMPARE(log->lines().count(QStringLiteral("\"Ошибка инициализации стека USB.\"")), 1);
    QCOMPARE(connected.count(), 0);
    QCOMPARE(errors.count(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("runs.log")));
}

void tst_UsbWatcher::chipOfListedModel_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("sharedIds");
    QTest::addColumn<QStringList>("chips");

    QTest::newRow("XMEGA modem") << ModemA << false << QStringList{"atxmega64a4u", "atxmega64a4u"};
    QTest::newRow("AVR modem") << ModemB << false << QStringList{"atmega32u4", "atmega32u4"};
    // The id is read with the first listed model's chip, the attaching read with the chip of the model found.
    QTest::newRow("ids shared by two models") << ModemA << true << QStringList{"atxmega128a4u", "atxmega64a4u"};
}

void tst_UsbWatcher::chipOfListedModel()
{
    QFETCH(QString, device);
    QFETCH(bool, sharedIds);
    QFETCH(QStringList, chips);

    if (sharedIds)
        models.emplace(models.begin(), new Device(nullptr, "XYZ", "Modem C", 16, 0x03eb, 0x2fe4, "atxmega128a4u"));
    startLink();
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    plug(device);
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, ArrivalMs);
    QCOMPARE(chipsRead(), chips);
}

void tst_UsbWatcher::refusedModemBacksOff_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("reason");

    QTest::newRow("read fails") << "stderr" << QByteArray("ABC") << "fakedfu: no device present.";
    QTest::newRow("id of no model") << "" << QByteArray("XYZ") << "XYZ";
}

void tst_UsbWatcher::refusedModemBacksOff()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, id);
    QFETCH(QString, reason);

    QVERIFY(FakeDfu::setEeprom(eepromWithId(id)));
    if (!fault.isEmpty())
        QVERIFY(FakeDfu::setFault(fault));
    startLink();
    QSignalSpy refused(link.get(), &ThreadUSB::refusedDevice);
    QSignalSpy connected(link.get(), &ThreadUSB::connectedDevice);
    plug(ModemA);

    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, ArrivalMs);
    QVERIFY2(refused.at(0).at(0).toString().contains(reason), qPrintable(refused.at(0).at(0).toString()));
    QCOMPARE(FakeDfu::runs().commands.size(), 1);
    QCOMPARE(log->lines().filter(reason).size(), 1);
    const int logged = log->lines().size();

    // While the clock stands, polls read nothing; then each wait doubles up to 30 s.
    for (int i = 0; i < 5; ++i)
        link->timeIsUp();
    int runs = 1;
    QCOMPARE(FakeDfu::runs().commands.size(), runs);
    for (const int wait : {1000, 2000, 4000, 8000, 16000, 30000, 30000}) {
        link->now += wait - 1;
        link->timeIsUp();
        QCOMPARE(FakeDfu::runs().commands.size(), runs);
        link->now += 1;
        link->timeIsUp();
        QCOMPARE(FakeDfu::runs().commands.size(), ++runs);
    }
    QCOMPARE(log->lines().size(), logged);
    QCOMPARE(refused.count(), 1);

    unplug(ModemA);
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 2, ArrivalMs);
    QCOMPARE(refused.at(1).at(0).toString(), QString());

    // Plugged again: read at once, and the failure is logged again once.
    plug(ModemA);
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 3, ArrivalMs);
    QCOMPARE(FakeDfu::runs().commands.size(), runs + 1);
    QCOMPARE(log->lines().filter(reason).size(), 2);
    QCOMPARE(connected.count(), 0);
}

// The id reads, then the attaching read fails: the modem is waited out as a refused one, not read on
// every poll, and attached once it reads again.
void tst_UsbWatcher::failedAttachBacksOff()
{
    const QString reason = QStringLiteral("fakedfu: no device present.");
    failFromAttach = true;
    startLink();
    QSignalSpy refused(link.get(), &ThreadUSB::refusedDevice);
    QSignalSpy attached(link.get(), &ThreadUSB::attachedDevice);
    plug(ModemA);

    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, ArrivalMs);
    QVERIFY2(refused.at(0).at(0).toString().contains(reason), qPrintable(refused.at(0).at(0).toString()));
    QCOMPARE(FakeDfu::runs().commands.size(), 2);
    QCOMPARE(log->lines().filter(reason).size(), 1);
    for (int i = 0; i < 5; ++i)
        link->timeIsUp();
    QCOMPARE(FakeDfu::runs().commands.size(), 2);

    // After the wait its id read fails the same way: one more run, nothing new said.
    link->now += 1000;
    link->timeIsUp();
    QCOMPARE(FakeDfu::runs().commands.size(), 3);
    QCOMPARE(log->lines().filter(reason).size(), 1);
    QCOMPARE(refused.count(), 1);

    // Healthy again: after the doubled wait it is read and attached, and the reason is taken back.
    QVERIFY(FakeDfu::setFault(QString()));
    link->now += 1999;
    link->timeIsUp();
    QCOMPARE(FakeDfu::runs().commands.size(), 3);
    link->now += 1;
    link->timeIsUp();
    QCOMPARE(FakeDfu::runs().commands.size(), 5);
    QCOMPARE(attached.count(), 1);
    QCOMPARE(refused.count(), 2);
    QCOMPARE(refused.at(1).at(0).toString(), QString());
}

void tst_UsbWatcher::scanNamesPlaceAndPort()
{
    plug(ModemA);
    plug(Other);
    const UsbContext usb;
    QVERIFY(usb.get());
    QVector<UsbPresence> found;

    QVERIFY(scanUsb(usb.get(), &found));

    std::sort(found.begin(), found.end(), [](const UsbPresence &a, const UsbPresence &b) { return a.where < b.where; });
    QStringList seen;
    for (const UsbPresence &device : qAsConst(found))
        seen.append(QStringLiteral("%1 %2 %3 %4").arg(placeText(device.where), device.port, device.usbKey)
                            .arg(device.descriptorError));
    // The bus's sockets are 1-1, 1-2, ... in the order of plugging.
    QCOMPARE(seen, (QStringList{QStringLiteral("usb:001:%1 1-1 03eb:2fe4; 0").arg(addresses.value(ModemA), 3, 10, QLatin1Char('0')),
                                QStringLiteral("usb:001:%1 1-2 1234:5678; 0").arg(addresses.value(Other), 3, 10, QLatin1Char('0'))}));
    // A context that could not start lists nothing.
    QVERIFY(!scanUsb(nullptr, &found));
    QVERIFY(found.isEmpty());
}

// A flasher fails on an unplugged modem before libusb has heard of the unplug: the modem is gone all the same.
void tst_UsbWatcher::goneBeforeItsHotplugEvent()
{
    plug(ModemA);
    const UsbContext usb;
    QVERIFY(usb.get());
    const quint16 where = quint16(1 << 8 | addresses.value(ModemA));
    QVERIFY(isOnBus(usb.get(), where));

    bus->unplug(addresses.take(ModemA), false);

    QVERIFY(!isOnBus(usb.get(), where));
}

QTEST_MAIN(tst_UsbWatcher)
#include "tst_usbwatcher.moc"
