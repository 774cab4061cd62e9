#ifdef HAVE_UMOCKDEV
#include <umockdev.h>

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstddef>
#endif

#include <QtTest>

#include <QMutex>
#include <QProcess>
#include <QQueue>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>

#include <memory>

#include "app/appbasename.h"
#include "model/configreader.h"
#include "model/device.h"
#include "link/dfutarget.h"
#include "model/parametr.h"
#include "app/settings.h"
#include "link/threadusb.h"

namespace {

const QString DataDir = QStringLiteral(SD_TESTDATA "/dfutool/");
const QString DemoFile = QStringLiteral(SD_DEMODIR "/config/setupdevice.xml");
const QString ReadTail = QStringLiteral("read --eeprom");
const QString WriteTail = QStringLiteral("flash --eeprom --force STDIN");

QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

using Bus = QList<QPair<int, int>>;

// A text field as a modem keeps it: CP1251, cut to len - 1 bytes, zero padded.
void putField(QByteArray &image, int address, int len, const QString &value)
{
    QByteArray bytes = QTextCodec::codecForName("CP1251")->fromUnicode(value).left(len - 1);
    bytes.append(QByteArray(len - bytes.size(), '\0'));
    image.replace(address, len, bytes);
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

#ifdef HAVE_UMOCKDEV
bool underUmockdevWrapper()
{
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload.so");
}

// Whether the installed dfu-programmer is older than 0.7 (Debian 12 ships 0.6.1).
bool installedDfuProgrammerIsOld()
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/dfu-programmer"), {QStringLiteral("--version")});
    process.waitForFinished(10000);
    const QString text = QString::fromLatin1(process.readAllStandardOutput() + process.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("dfu-programmer (\\d+)\\.(\\d+)")).match(text);
    return match.hasMatch() && match.captured(1).toInt() == 0 && match.captured(2).toInt() < 7;
}

// An Atmel DFU bootloader answering dfu-programmer's control transfers on the usbdevfs node
// of a simulated device, with GETSTATUS always OK in dfuIDLE. It keeps a flash and an EEPROM:
// the XMEGA protocol reads and programs the memory unit last selected, the AVR one the memory
// its read and program commands name. Its handler runs on umockdev's own thread.
class Bootloader
{
public:
    Bootloader(const QByteArray &eeprom, const QByteArray &flash, bool xmega)
        : m_handler(umockdev_ioctl_base_new()), m_eeprom(eeprom), m_flash(flash), m_xmega(xmega)
    {
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    }
    ~Bootloader()
    {
        g_object_unref(m_handler);
        for (UMockdevIoctlData *urb : qAsConst(m_finished))
            umockdev_ioctl_data_unref(urb);
    }

    UMockdevIoctlBase *handler() const { return m_handler; }

    QByteArray eeprom()
    {
        QMutexLocker locker(&m_mutex);
        return m_eeprom;
    }

    QByteArray flash()
    {
        QMutexLocker locker(&m_mutex);
        return m_flash;
    }

private:
    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<Bootloader *>(self)->handle(client);
        return TRUE;
    }

    void handle(UMockdevIoctlClient *client)
    {
        QMutexLocker locker(&m_mutex);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
        switch (umockdev_ioctl_client_get_request(client)) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData *capabilities = umockdev_ioctl_data_resolve(arg, 0, sizeof(__u32), nullptr);
            memset(capabilities->data, 0, sizeof(__u32));
            umockdev_ioctl_data_unref(capabilities);
            break;
        }
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
            break;
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
            UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
                urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), nullptr);
            urb->status = 0;
            urb->actual_length = control(buffer->data, urb->buffer_length);
            umockdev_ioctl_data_unref(buffer);
            // Reaped later; the queue keeps the reference resolve gave.
            m_finished.enqueue(urbData);
            break;
        }
        case USBDEVFS_REAPURBNDELAY: {
            if (m_finished.isEmpty()) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return;
            }
            UMockdevIoctlData *urbData = m_finished.dequeue();
            UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
            umockdev_ioctl_data_set_ptr(slot, 0, urbData);
            umockdev_ioctl_data_unref(slot);
            umockdev_ioctl_data_unref(urbData);
            break;
        }
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // The memory a read or program command reaches; eepromCommand is its second byte's say.
    QByteArray &memory(bool eepromCommand)
    {
        return (m_xmega ? m_unit == 1 : eepromCommand) ? m_eeprom : m_flash;
    }

    // One control transfer: the setup packet, then its data stage; returns the data length done.
    int control(guint8 *transfer, int size)
    {
        const int length = transfer[6] | transfer[7] << 8;
        guint8 *data = transfer + 8;
        if (size < 8 + length)
            return 0;
        switch (transfer[1]) {
        case 1: // DNLOAD: an Atmel command
            if (length == 4 && data[0] == 0x06 && data[1] == 0x03 && data[2] == 0x00 && m_xmega)
                m_unit = data[3];
            if (length >= 6 && data[0] == 0x03 && data[1] != 0x01) {
                m_read = &memory(data[1] == 0x02);
                m_readStart = data[2] << 8 | data[3];
            }
            if (length >= 6 + 16 && data[0] == 0x01) {
                // Program block: the bytes from start to end (inclusive) lie before a 16-byte suffix.
                QByteArray &target = memory(data[1] == 0x01);
                const int start = data[2] << 8 | data[3];
                const int count = (data[4] << 8 | data[5]) - start + 1;
                if (count > 0 && start + count <= target.size() && 6 + count + 16 <= length)
                    target.replace(start, count, QByteArray(reinterpret_cast<char *>(data) + length - 16 - count, count));
            }
            return length;
        case 2: // UPLOAD: exactly the bytes asked for
            for (int i = 0; i < length; ++i) {
                const int address = m_readStart + i;
                data[i] = m_read && address < m_read->size() ? quint8(m_read->at(address)) : 0xFF;
            }
            return length;
        case 3: { // GETSTATUS: OK, dfuIDLE
            const guint8 status[6] = {0, 0, 0, 0, 2, 0};
            memcpy(data, status, size_t(qMin(length, 6)));
            return qMin(length, 6);
        }
        default: // ABORT, CLRSTATUS
            m_read = nullptr;
            return 0;
        }
    }

    UMockdevIoctlBase *m_handler;
    QMutex m_mutex;
    QByteArray m_eeprom;
    QByteArray m_flash;
    const bool m_xmega;
    int m_unit = 0;
    QByteArray *m_read = nullptr;
    int m_readStart = 0;
    QQueue<UMockdevIoctlData *> m_finished;
};

// A simulated USB bus shared with the tool through UMOCKDEV_DIR.
class Testbed
{
public:
    Testbed() : m_testbed(umockdev_testbed_new()) {}
    ~Testbed()
    {
        g_object_unref(m_testbed);
        qunsetenv("UMOCKDEV_DIR");
    }

    // Plugs a device; with a bootloader, that one answers on its device node.
    void addDevice(quint16 vendorId, quint16 productId, Bootloader *bootloader = nullptr)
    {
        const int number = ++m_count;
        const QString descriptors =
            QStringLiteral("1201000200000020%1%2%3%4") // device descriptor up to the ids
                .arg(vendorId & 0xFF, 2, 16, QLatin1Char('0'))
                .arg(vendorId >> 8, 2, 16, QLatin1Char('0'))
                .arg(productId & 0xFF, 2, 16, QLatin1Char('0'))
                .arg(productId >> 8, 2, 16, QLatin1Char('0'))
            + QStringLiteral("0000000000010902120001010080320904000000FE010200");
        const QString record = QStringLiteral(
            "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%1\n"
            "N: bus/usb/001/%2\n"
            "E: DEVNAME=/dev/bus/usb/001/%2\n"
            "E: DEVTYPE=usb_device\n"
            "E: SUBSYSTEM=usb\n"
            "A: busnum=1\\n\n"
            "A: devnum=%3\\n\n"
            "H: descriptors=%4\n")
            .arg(number)
            .arg(number + 1, 3, 10, QLatin1Char('0'))
            .arg(number + 1)
            .arg(descriptors.toUpper());
        GError *error = nullptr;
        umockdev_testbed_add_from_string(m_testbed, record.toUtf8().constData(), &error);
        if (!error && bootloader) {
            const QByteArray node = QStringLiteral("/dev/bus/usb/001/%1").arg(number + 1, 3, 10, QLatin1Char('0')).toUtf8();
            umockdev_testbed_attach_ioctl(m_testbed, node.constData(), bootloader->handler(), &error);
        }
        if (error) {
            QWARN(error->message);
            g_error_free(error);
        }
    }

private:
    UMockdevTestbed *m_testbed;
    int m_count = 0;
};
#endif

} // namespace

class tst_DfuTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void read_data();
    void read();
    void write_data();
    void write();
    void failure_data();
    void failure();
    void badCommandLine_data();
    void badCommandLine();
    void noDfuProgrammer_data();
    void noDfuProgrammer();
    void realDfuProgrammerWithoutDevice_data();
    void realDfuProgrammerWithoutDevice();
    void otherBootloaderOnBus_data();
    void otherBootloaderOnBus();
    void demoModelsOnRealDfuProgrammer_data();
    void demoModelsOnRealDfuProgrammer();

private:
    void installStandIn(const QString &version);
    ToolRun runTool(const QStringList &arguments, const QByteArray &input = QByteArray(),
                    const QString &path = QString(), bool withTestbed = false);
    QStringList loggedCommands() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_eeprom;
    QString m_failure;
};

void tst_DfuTool::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("bin"));
    m_eeprom.clear();
    m_failure.clear();
}

void tst_DfuTool::installStandIn(const QString &version)
{
    const QString target = m_dir->filePath("bin/dfu-programmer");
    QVERIFY(QFile::copy(DataDir + "dfu-programmer-" + version, target));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

ToolRun tst_DfuTool::runTool(const QStringList &arguments, const QByteArray &input,
                             const QString &path, bool withTestbed)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", path.isNull() ? m_dir->filePath("bin") + ":/usr/bin:/bin" : path);
    env.insert("DFU_FAKE_LOG", m_dir->filePath("log"));
    env.insert("DFU_FAKE_INPUT", m_dir->filePath("input"));
    env.insert("DFU_FAKE_EEPROM", m_eeprom);
    env.insert("DFU_FAKE_FAIL", m_failure);
    if (!withTestbed)
        env.remove("UMOCKDEV_DIR");

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(DFU_TOOL), arguments);
    ToolRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QStringList tst_DfuTool::loggedCommands() const
{
    return QString::fromUtf8(fileContents(m_dir->filePath("log"))).split('\n', Qt::SkipEmptyParts);
}

void tst_DfuTool::read_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("eeprom");
    QTest::addColumn<QString>("expectedHex");
    QTest::addColumn<QString>("command");

    QTest::newRow("0.6.1 dump-eeprom") << "0.6.1" << "atmega32u4" << "eeprom-1024.bin"
                                       << "eeprom-1024.hex" << "atmega32u4 dump-eeprom";
    QTest::newRow("0.7.2 read --bin") << "0.7.2" << "ATmega32U4" << "eeprom-1024.bin"
                                      << "eeprom-1024.hex" << "ATmega32U4 read --eeprom --bin --force";
    QTest::newRow("4096-byte chip capped at the image")
        << "0.6.1" << "at90usb1287" << "eeprom-4096.bin" << "eeprom-4096-first2048.hex"
        << "at90usb1287 dump-eeprom";
}

void tst_DfuTool::read()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QString, eeprom);
    QFETCH(QString, expectedHex);
    QFETCH(QString, command);

    installStandIn(version);
    m_eeprom = DataDir + eeprom;
    const ToolRun run = runTool({"DeviceDFU.exe", chip, "read", "--eeprom"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QString::fromLatin1(run.out), QString::fromLatin1(fileContents(DataDir + expectedHex)));
    QCOMPARE(loggedCommands(), QStringList({"--version", command}));
}

void tst_DfuTool::write_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("handedOver");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("successLine");

    const QByteArray full = fileContents(DataDir + "eeprom-1024.hex");
    const QByteArray fullLine = "0x0400 bytes written into 0x0400 bytes memory (100.00%).\r\n";
    QTest::newRow("0.6.1 flash-eeprom") << "0.6.1" << "atmega32u4" << full << full
                                        << "atmega32u4 flash-eeprom STDIN" << fullLine;
    QTest::newRow("0.7.2 flash --eeprom") << "0.7.2" << "atxmega32a4u" << full << full
                                          << "atxmega32a4u flash --eeprom --force STDIN" << fullLine;
    QTest::newRow("last line feed added")
        << "0.6.1" << "atmega32u4" << QByteArray(":0600140041504E00000007\n:00000001FF")
        << QByteArray(":0600140041504E00000007\n:00000001FF\n") << "atmega32u4 flash-eeprom STDIN"
        << QByteArray("0x0006 bytes written into 0x0400 bytes memory (100.00%).\r\n");
    const QByteArray half = fileContents(DataDir + "eeprom-4096-first2048.hex");
    QTest::newRow("4096-byte chip, image part") << "0.7.2" << "at90usb1287" << half << half
        << "at90usb1287 flash --eeprom --force STDIN"
        << QByteArray("0x0800 bytes written into 0x1000 bytes memory (100.00%).\r\n");
}

void tst_DfuTool::write()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, handedOver);
    QFETCH(QString, command);
    QFETCH(QByteArray, successLine);

    installStandIn(version);
    const ToolRun run = runTool({"DeviceDFU.exe", chip, "flash", "--eeprom", "--force", "STDIN"}, input);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(fileContents(m_dir->filePath("input")), handedOver);
    QVERIFY2(run.err.endsWith(successLine), run.err.constData());
    QVERIFY2(run.err.contains("Validating..."), run.err.constData());
    QCOMPARE(loggedCommands(), QStringList({"--version", command}));
}

void tst_DfuTool::failure_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("expectedError");

    QTest::newRow("0.6.1 read, no device")
        << "0.6.1" << "atmega32u4" << ReadTail << "dfu-programmer: no device present."
        << QByteArray("dfu-programmer: no device present.\n");
    QTest::newRow("0.7.2 write refused")
        << "0.7.2" << "atxmega32a4u" << WriteTail << "Error while programming eeprom."
        << QByteArray("Error while programming eeprom.\n");
    QTest::newRow("dump shorter than the EEPROM")
        << "0.6.1" << "at90usb647" << ReadTail << QString()
        << QByteArray("gave 1024 bytes of EEPROM, 2048 expected.\n");
    const QByteArray xmegaRefused = "the EEPROM of atxmega32a4u needs dfu-programmer 0.7 or later.\n";
    QTest::newRow("0.6.1 read of an XMEGA") << "0.6.1" << "atxmega32a4u" << ReadTail << QString()
                                           << xmegaRefused;
    QTest::newRow("0.6.1 write to an XMEGA") << "0.6.1" << "atxmega32a4u" << WriteTail << QString()
                                            << xmegaRefused;
}

void tst_DfuTool::failure()
{
    QFETCH(QString, version);
    QFETCH(QString, chip);
    QFETCH(QString, tail);
    QFETCH(QString, failure);
    QFETCH(QByteArray, expectedError);

    installStandIn(version);
    m_eeprom = DataDir + "eeprom-1024.bin";
    m_failure = failure;
    const ToolRun run = runTool(QStringList{"DeviceDFU.exe", chip} + tail.split(' '),
                                fileContents(DataDir + "eeprom-1024.hex"));
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.endsWith(expectedError), run.err.constData());
    QVERIFY(!run.err.contains("(100.00%).\r\n"));
    QCOMPARE(run.out, QByteArray());
}

void tst_DfuTool::badCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("nothing") << QStringList();
    QTest::newRow("no command") << QStringList{"DeviceDFU.exe", "atxmega32a4u"};
    QTest::newRow("read without --eeprom") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read"};
    QTest::newRow("read of flash") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--flash"};
    QTest::newRow("read with extra argument")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "read", "--eeprom", "x"};
    QTest::newRow("flash without --force")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "flash", "--eeprom", "STDIN"};
    QTest::newRow("flash from a file")
        << QStringList{"DeviceDFU.exe", "atxmega32a4u", "flash", "--eeprom", "--force", "a.hex"};
    QTest::newRow("old syntax") << QStringList{"DeviceDFU.exe", "atxmega32a4u", "dump-eeprom"};
    QTest::newRow("unknown chip") << QStringList{"DeviceDFU.exe", "atxmega32a4", "read", "--eeprom"};
    QTest::newRow("empty chip") << QStringList{"DeviceDFU.exe", "", "read", "--eeprom"};
}

void tst_DfuTool::badCommandLine()
{
    QFETCH(QStringList, arguments);

    installStandIn("0.6.1");
    m_eeprom = DataDir + "eeprom-1024.bin";
    const ToolRun run = runTool(arguments);
    QVERIFY(run.exitCode > 0);
    QVERIFY(run.err.startsWith("dfutool: unknown "));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(loggedCommands(), QStringList());
}

void tst_DfuTool::noDfuProgrammer_data()
{
    QTest::addColumn<QString>("tail");
    QTest::newRow("read") << ReadTail;
    QTest::newRow("write") << WriteTail;
}

void tst_DfuTool::noDfuProgrammer()
{
    QFETCH(QString, tail);

    const ToolRun run = runTool(QStringList{"DeviceDFU.exe", "atxmega32a4u"} + tail.split(' '),
                                ":00000001FF\n", m_dir->filePath("bin"));
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains("dfu-programmer not found"), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void tst_DfuTool::realDfuProgrammerWithoutDevice_data()
{
    noDfuProgrammer_data();
}

void tst_DfuTool::realDfuProgrammerWithoutDevice()
{
    QFETCH(QString, tail);

    if (!QFile::exists("/usr/bin/dfu-programmer"))
        QSKIP("dfu-programmer is not installed");
#ifdef HAVE_UMOCKDEV
    // An empty simulated bus, whatever is plugged into this machine.
    if (!underUmockdevWrapper())
        QSKIP("needs umockdev-wrapper");
    Testbed testbed;
    const bool withTestbed = true;
#else
    const bool withTestbed = false;
#endif
    const ToolRun run = runTool(QStringList{"DeviceDFU.exe", "atmega32u4"} + tail.split(' '),
                                fileContents(DataDir + "eeprom-1024.hex"), "/usr/bin:/bin",
                                withTestbed);
    QVERIFY(run.exitCode > 0);
    QCOMPARE(run.err, QByteArray("dfu-programmer: no device present.\n"));
    QCOMPARE(run.out, QByteArray());
}

void tst_DfuTool::otherBootloaderOnBus_data()
{
    QTest::addColumn<Bus>("bus");
    QTest::addColumn<QString>("usedChip");
    QTest::addColumn<bool>("noted");

    QTest::newRow("only the requested one") << Bus{{0x03EB, 0x2FE4}} << "atxmega32a4u" << false;
    QTest::newRow("requested one among others")
        << Bus{{0x03EB, 0x2FF4}, {0x03EB, 0x2FE4}} << "atxmega32a4u" << false;
    QTest::newRow("one other bootloader") << Bus{{0x046D, 0xC52B}, {0x03EB, 0x2FF4}}
                                          << "atmega32u4" << true;
    QTest::newRow("shared product id takes the first row") << Bus{{0x03EB, 0x2FFB}}
                                                           << "at90usb1287" << true;
    QTest::newRow("two other bootloaders")
        << Bus{{0x03EB, 0x2FF4}, {0x03EB, 0x2FD9}} << "atxmega32a4u" << false;
    QTest::newRow("empty bus") << Bus{} << "atxmega32a4u" << false;
    QTest::newRow("Atmel device outside the table") << Bus{{0x03EB, 0x6124}} << "atxmega32a4u"
                                                    << false;
    QTest::newRow("table product id of another vendor") << Bus{{0x1234, 0x2FF4}}
                                                        << "atxmega32a4u" << false;
}

void tst_DfuTool::otherBootloaderOnBus()
{
#ifdef HAVE_UMOCKDEV
    QFETCH(Bus, bus);
    QFETCH(QString, usedChip);
    QFETCH(bool, noted);

    if (!underUmockdevWrapper())
        QSKIP("needs umockdev-wrapper");
    Testbed testbed;
    for (const auto &id : bus)
        testbed.addDevice(quint16(id.first), quint16(id.second));

    installStandIn("0.7.2");
    const ToolRun run = runTool({"DeviceDFU.exe", "atxmega32a4u", "flash", "--eeprom", "--force", "STDIN"},
                                ":00000001FF\n", QString(), true);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(loggedCommands(), QStringList({"--version", usedChip + " flash --eeprom --force STDIN"}));
    QCOMPARE(run.err.startsWith("dfutool: no atxmega32a4u bootloader (03eb:2fe4) on the bus; "
                                "using the " + usedChip.toLatin1()),
             noted);
#else
    QSKIP("built without umockdev");
#endif
}

void tst_DfuTool::demoModelsOnRealDfuProgrammer_data()
{
    QTest::addColumn<QString>("id");

    QList<Device *> devices;
    QString title;
    QString helpUrl;
    QVERIFY(ConfigReader().read(DemoFile, devices, title, helpUrl));
    for (const Device *device : qAsConst(devices))
        QTest::newRow(qPrintable(device->id() + QStringLiteral(" on ") + device->chip())) << device->id();
    qDeleteAll(devices);
}

// The program, our tool and Debian's dfu-programmer together, on a simulated bootloader for
// every model of the demo description file: recognised, attached, read, written and read back;
// an XMEGA model with a dfu-programmer before 0.7 refused without touching the chip.
void tst_DfuTool::demoModelsOnRealDfuProgrammer()
{
#ifdef HAVE_UMOCKDEV
    QFETCH(QString, id);

    if (!QFile::exists("/usr/bin/dfu-programmer"))
        QSKIP("dfu-programmer is not installed");
    if (!underUmockdevWrapper())
        QSKIP("needs umockdev-wrapper");

    QList<Device *> devices;
    QString title;
    QString helpUrl;
    QVERIFY(ConfigReader().read(DemoFile, devices, title, helpUrl));
    const auto freeDevices = qScopeGuard([&devices] { qDeleteAll(devices); });
    Device *model = nullptr;
    QStringList idents;
    for (Device *device : qAsConst(devices)) {
        idents.append(device->ident(true));
        if (device->id() == id)
            model = device;
    }
    QVERIFY(model);

    // The modem holds its model's id; every other byte comes from the fixture.
    QByteArray before = fileContents(DataDir + "eeprom-1024.bin");
    QCOMPARE(before.size(), model->eepromMemorySize());
    putField(before, 0, model->baseOffset(), model->id());
    const QByteArray firmware = fileContents(DataDir + "eeprom-4096.bin");
    const bool xmega = dfuTargets[model->chipIndex()].deviceType == 8;
    const bool refused = xmega && installedDfuProgrammerIsOld();
    Bootloader bootloader(before, firmware, xmega);
    Testbed testbed;
    testbed.addDevice(quint16(model->vid()), quint16(model->pid()), &bootloader);

    const QString startDir = QDir::currentPath();
    const auto restoreDir = qScopeGuard([&startDir] { QDir::setCurrent(startDir); });
    QVERIFY(QDir::setCurrent(m_dir->path()));
    appBaseName = QStringLiteral("tst_dfutool");
    QVERIFY(QFile::link(QStringLiteral(DFU_TOOL), appBaseName + QStringLiteral(".dll")));
    Settings::instance()->setTemplateMode(false);

    // Wired as the main window does it: an announced modem gets its model attached.
    ThreadUSB link;
    link.setIdents(idents);
    connect(&link, &ThreadUSB::connectedDevice, &link, [&](const QString &ident) {
        for (Device *device : qAsConst(devices)) {
            if (device->ident(true) == ident)
                link.setupDevice(device);
        }
    });
    QSignalSpy connected(&link, &ThreadUSB::connectedDevice);
    QSignalSpy attached(&link, &ThreadUSB::attachedDevice);
    QStringList errors;
    connect(&link, &ThreadUSB::error, &link, [&errors](const QString &text) { errors.append(text); });

    link.timeIsUp();
    if (refused) {
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.first().endsWith(QStringLiteral("the EEPROM of atxmega32a4u needs dfu-programmer 0.7 or later.\n")),
                 qPrintable(errors.first()));
        QCOMPARE(errors.last(), QStringLiteral("Возникла ошибка чтения параметров из устройства."));
        QCOMPARE(connected.count(), 0);
        QCOMPARE(bootloader.eeprom(), before);
        QCOMPARE(bootloader.flash(), firmware);
        return;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toString(), model->ident(true));
    QCOMPARE(attached.count(), 1);
    QCOMPARE(attached.at(0).at(0).toString(), model->id());

    link.readConfig();
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            parametr->setValue(parametr->defaultValue());
    }
    link.writeConfig();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));

    QByteArray expected = before;
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            putField(expected, model->baseOffset() + parametr->offset(), parametr->len(), parametr->value());
    }
    QCOMPARE(bootloader.eeprom().toHex(), expected.toHex());
    QCOMPARE(bootloader.flash(), firmware);

    for (Parametr *parametr : model->parametrs())
        parametr->setValue(QString());
    link.readConfig();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    for (Parametr *parametr : model->parametrs()) {
        if (!parametr->isReadOnly())
            QCOMPARE(parametr->value(), parametr->defaultValue());
    }
#else
    QSKIP("built without umockdev");
#endif
}

QTEST_MAIN(tst_DfuTool)
#include "tst_dfutool.moc"
