/*
 * Creates a folder with mode 0700, or checks what already stands at that name and tightens its
 * mode when the effective user owns it.
 */
#include "ownerfolder.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const mode_t OwnerOnly = 0700;

} // namespace

int makeOwnerOnlyFolder(const QByteArray &name)
{
    if (::mkdir(name.constData(), OwnerOnly) != 0 && errno != EEXIST)
        return errno;
    struct stat info;
    // lstat sees a link itself; with stat, the chmod below would reach the link's target.
    if (::lstat(name.constData(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return ::stat(name.constData(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != OwnerOnly && ::chmod(name.constData(), OwnerOnly) != 0)
        return errno;
    return 0;
}
