#ifndef USBCONTEXT_H
#define USBCONTEXT_H

struct libusb_context;

// The process's one libusb context, shared by every holder of this handle: made by the first holder,
// freed when the last one goes, so that a later holder sees the bus as it is then. Thread-safe.
class UsbContext
{
public:
    UsbContext();
    ~UsbContext();
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;

    // Null when libusb could not start; a later holder tries again.
    libusb_context *get() const { return context; }

private:
    libusb_context *const context;
};

#endif // USBCONTEXT_H
