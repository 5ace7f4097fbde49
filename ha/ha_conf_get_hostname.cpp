#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "conf_internal.h"

namespace {
constexpr uint32_t kHostLockShared = VLIB_LOCK_HOST | 0x5;
constexpr int32_t kLockTimeoutSeconds = 5;

// The system's host name up to its first '.', read under the shared host-name lock; failures are
// recorded here, so the caller's message points at this file.
bool SystemHostname(char *buffer, int32_t size)
{
    if (buffer == nullptr) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return false;
    }
    if (VLIBCFileLock(kHostLockShared, kLockTimeoutSeconds) != 0) {
        HA_ERR_SET(VLIB_ERR_LOCK);
        return false;
    }
    char szHost[HA_HOSTNAME_SIZE] = {};
    errno = 0;
    if (gethostname(szHost, sizeof(szHost)) != 0 || errno == ENAMETOOLONG) {
        HA_ERR_SET(VLIB_ERR_SYSCALL);
        (void)VLIBCFileUnlock(VLIB_LOCK_HOST);
        return false;
    }
    szHost[sizeof(szHost) - 1] = '\0';
    if (char *dot = std::strchr(szHost, '.')) {
        *dot = '\0';
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", szHost);
    (void)VLIBCFileUnlock(VLIB_LOCK_HOST);
    return true;
}
} // namespace

int32_t HAConfGetHostname(char *buffer, int32_t size, int32_t local)
{
    HAPriorityBracket bracket;
    // Every host name fits 64 bytes; a negative size is no better than a small one.
    if (size < HA_HOSTNAME_SIZE) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    if (HAIsRunning() == 1) {
        if (HAConfGet(local != 0 ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buffer, size) != 0) {
            HA_ERR("Failed to get host from conf.");
            return -1;
        }
        return 0;
    }
    if (!SystemHostname(buffer, size)) {
        const char *szFile = VLIBCErrGetFile();
        HA_ERR("Failed to get hostname.[0x%04X %s:%d]", VLIBCErrGet(), szFile ? szFile : "",
               VLIBCErrGetLine());
        return -1;
    }
    return 0;
}
