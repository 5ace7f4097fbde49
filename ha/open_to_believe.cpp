/*
 * Wraps a descriptor that VLIBCFileOpenToBelieve accepts for the effective user in a read stream,
 * or answers NULL.
 */
#include <unistd.h>

#include "ha_internal.h"

namespace ha {

FILE *OpenToBelieve(const char *szPath)
{
    const int fd = VLIBCFileOpenToBelieve(szPath, VLIBC_TRUST_EFFECTIVE_USER);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        // Saved so that close cannot overwrite fdopen's reason.
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

} // namespace ha
