#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core_internal.h"

namespace {

// The judged descriptor as a read stream; the descriptor is closed when no stream can be made.
FILE *StreamOf(int fd)
{
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

} // namespace

FILE *VLIBCFileStreamTrusted(const char *path, int32_t flags)
{
    return StreamOf(VLIBCFileOpenTrusted(path, flags));
}

FILE *VLIBCFileStreamToBelieve(const char *path, int32_t flags)
{
    return StreamOf(VLIBCFileOpenToBelieve(path, flags));
}
