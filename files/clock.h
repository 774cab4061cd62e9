#ifndef CLOCK_H
#define CLOCK_H

#include <QDateTime>

// Where claims and their time-outs read the time: the system's clock moved by a shift, so that a test
// steps a station's time (past a time-out, past midnight) instead of waiting for it. In a program the
// shift is the whole seconds the file named by SETUPDEVICE_CLOCK_SHIFT_FILE holds, read at each call.
namespace Clock {

constexpr char ShiftFileVariable[] = "SETUPDEVICE_CLOCK_SHIFT_FILE";

QDateTime currentDateTimeUtc();
QDateTime currentDateTime();
// A shift of this process's own, added to the file's; tests in one process use it.
void setShift(qint64 seconds);

} // namespace Clock

#endif // CLOCK_H
