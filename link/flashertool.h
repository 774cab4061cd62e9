#ifndef FLASHERTOOL_H
#define FLASHERTOOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

struct libusb_context;

// The flashing tool beside the program (./<name>.dll), run once per read or write of one modem,
// named by its bus place so that it never touches another modem on the bus. Usable from any thread.
class FlasherTool
{
public:
    // context tells whether a modem is still plugged after a failure; null: not known.
    explicit FlasherTool(libusb_context *context = nullptr) : context(context) {}

    // One run of the tool; the rest is filled only for a finished one.
    struct Run
    {
        bool started = false;
        bool finished = false;
        bool normalExit = false;
        int exitCode = -1;
        QString output;
        QString errorText;
    };

    void setTimeouts(int startMs, int finishMs);

    // Runs the tool with arguments and the place ("usb:BBB:DDD", none when where is 0); false when it did
    // not start or finish, with cause() saying why.
    bool run(QStringList arguments, quint16 where, const QByteArray &input, Run &run);
    // Reads the whole EEPROM as Intel HEX text; empty when the read failed, with cause().
    QString readEeprom(const QString &chip, quint16 where);
    // Writes the records; false with cause() unless the tool confirmed the whole write.
    bool writeEeprom(const QString &chip, quint16 where, const QString &records);
    // The last run as it finished, for callers that log the tool's own words.
    const Run &lastRun() const { return m_lastRun; }
    // Why the last run failed, in the technician's words.
    QString cause() const { return m_cause; }

    // The cause of a failed run: onBus tells whether the modem's place still holds a device.
    static QString failureCause(const Run &run, bool onBus, bool writing);
    // The program run: ./<appBaseName>.dll.
    static QString program();
    // The records of a whole write of the first size bytes of image, in pages of page bytes.
    static QString imageRecords(const char *image, int size, int page);

private:
    libusb_context *context = nullptr;
    int startTimeout = 30000;
    int finishTimeout = 30000;
    Run m_lastRun;
    QString m_cause;
};

#endif // FLASHERTOOL_H
