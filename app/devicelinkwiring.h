#ifndef DEVICELINKWIRING_H
#define DEVICELINKWIRING_H

class SetupDevice;
class ThreadUSB;

// Hands the device link the full idents of all models and connects it and the window,
// in the order start-up makes them.
void wireDeviceLink(ThreadUSB *link, SetupDevice *window);

#endif // DEVICELINKWIRING_H
