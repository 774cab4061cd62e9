#ifndef STATIONRUN_H
#define STATIONRUN_H

#include <QRunnable>
#include <QSharedPointer>
#include <QString>

#include "station.h"

class StationPlan;
struct libusb_context;

// One plugged modem served by a station, on a thread of its pool: read, model check, its values,
// backup, journal, write, read back and compare.
class StationRun : public QRunnable
{
public:
    StationRun(Station *station, QSharedPointer<StationPlan> plan, libusb_context *context, quint16 where,
               const QString &usbKey, const QString &port);
    void run() override;

private:
    // Serves the modem; the result says how it ended.
    StationResult serve();
    void tell(Station::Stage stage);
    // Whether the station was stopped before anything was written; result then says so.
    bool stoppedBefore(StationResult &result) const;

    Station *const station;
    const QSharedPointer<StationPlan> plan;
    libusb_context *const context;
    const quint16 where;
    const QString usbKey;
    const QString port;
};

#endif // STATIONRUN_H
