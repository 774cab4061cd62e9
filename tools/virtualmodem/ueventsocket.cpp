// Preloaded in front of umockdev's preload into the command of the virtual modem and its children.
//
// umockdev names a process's emulated uevent socket after the socket's fd number alone
// ($UMOCKDEV_DIR/event<fd>), and binding it unlinks whatever had that name. A flasher run by the
// program often gets the same number as the program's own libusb monitor, and then takes the name
// over: the program hears no more plug or unplug. Here each process's uevent socket gets a number
// of its own, taken from its process id and not yet named in the folder.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Below FD_SETSIZE, for code that still uses select().
const int FirstFd = 64;
const int LastFd = 1000;

int freeSocketNumber(const char *dir)
{
    int number = FirstFd + int(getpid() % (LastFd - FirstFd));
    char path[4096];
    for (int tries = 0; tries < LastFd - FirstFd; ++tries) {
        snprintf(path, sizeof path, "%s/event%d", dir, number);
        if (access(path, F_OK) != 0)
            break;
        number = number + 1 < LastFd ? number + 1 : FirstFd;
    }
    return number;
}

} // namespace

extern "C" int socket(int domain, int type, int protocol)
{
    using Socket = int (*)(int, int, int);
    static const Socket next = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
    const char *dir = getenv("UMOCKDEV_DIR");
    if (domain != AF_NETLINK || protocol != NETLINK_KOBJECT_UEVENT || !dir)
        return next(domain, type, protocol);

    // A new descriptor takes the lowest free number: every number below the chosen one is held
    // for the moment of the call.
    const int wanted = freeSocketNumber(dir);
    int held[LastFd];
    int count = 0;
    const int anchor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (anchor >= 0)
        held[count++] = anchor;
    for (int fd = anchor; fd >= 0 && fd < wanted - 1 && count < LastFd;) {
        fd = fcntl(anchor, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0)
            held[count++] = fd;
    }
    const int result = next(domain, type, protocol);
    while (count > 0)
        close(held[--count]);
    return result;
}
