#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_internal.h"

namespace {
// The host-name lock, shared and without blocking (operation 5), so a rename in progress is not read
// half done.
constexpr uint32_t kHostLockShared = VLIB_LOCK_HOST | 0x5;
constexpr int32_t kLockTimeoutSeconds = 5;
} // namespace

int HANetLnxGetHostname(char *name)
{
    if (name == nullptr) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (VLIBCFileLock(kHostLockShared, kLockTimeoutSeconds) != 0) {
        HA_ERR_SET(VLIB_ERR_LOCK);
        return -1;
    }
    char szHost[HA_HOSTNAME_SIZE] = {};
    errno = 0;
    // glibc reports a name longer than the buffer as ENAMETOOLONG.
    if (gethostname(szHost, sizeof(szHost)) != 0 || errno == ENAMETOOLONG) {
        HA_ERR_SET(VLIB_ERR_SYSCALL);
        (void)VLIBCFileUnlock(VLIB_LOCK_HOST);
        return -1;
    }
    (void)VLIBCFileUnlock(VLIB_LOCK_HOST);
    szHost[sizeof(szHost) - 1] = '\0';
    // Only the name, without the domain.
    if (char *dot = std::strchr(szHost, '.')) {
        *dot = '\0';
    }
    if (szHost[0] == '\0') {
        name[0] = '\0';
        return 0;
    }
    std::snprintf(name, HA_HOSTNAME_SIZE, "%s", szHost);
    return 1;
}
