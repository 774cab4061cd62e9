/*
 * Counts the holders of one libusb context under a mutex: the first acquire() starts libusb, and
 * the destructor of the last handle frees it.
 */
#include "usbcontext.h"

#include <libusb.h>

#include <QMutex>

namespace {

// Trivially destroyed: holders may outlive this file's other statics at exit.
QBasicMutex guard;
libusb_context *shared = nullptr;
int holders = 0;

libusb_context *acquire()
{
    const QMutexLocker locker(&guard);
    if (!shared) {
        if (libusb_init(&shared) != 0) {
            shared = nullptr;
            return nullptr;
        }
        libusb_set_option(shared, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    }
    ++holders;
    return shared;
}

} // namespace

UsbContext::UsbContext()
    : context(acquire())
{
}

UsbContext::~UsbContext()
{
    // A handle whose start failed was not counted by acquire(), so it must not lower the count.
    if (!context)
        return;
    const QMutexLocker locker(&guard);
    if (--holders == 0) {
        libusb_exit(shared);
        shared = nullptr;
    }
}
