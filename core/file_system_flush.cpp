/*
 * Flushes the filesystem holding a directory with syncfs, returning 0 or -1.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

int32_t VLIBCFileSystemFlush(const char *szDir)
{
    if (szDir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    VLIBFd fd(open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    const int ret = syncfs(fd.get());
    // Closing the descriptor could overwrite errno, so the syncfs error is kept across it.
    const int saved = errno;
    fd.reset();
    errno = saved;
    return ret == 0 ? 0 : -1;
}
