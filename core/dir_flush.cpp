/*
 * Flushes a directory's entries to disk through fsync on a read-only descriptor; returns 0, or -1
 * with errno set.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

int32_t VLIBCDirFlush(const char *szDir)
{
    if (szDir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int ret = fsync(fd);
    // Saved so that close cannot replace fsync's error.
    const int saved = errno;
    close(fd);
    errno = saved;
    return ret == 0 ? 0 : -1;
}
