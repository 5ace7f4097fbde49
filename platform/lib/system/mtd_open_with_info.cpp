/*
 * Opens an MTD device read-write and reads its MEMGETINFO data for the erase and lock routines. On
 * success the caller owns the returned descriptor. On failure no descriptor stays open and -1
 * comes back. szFunc names the caller in log lines.
 */
#include "platform_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

namespace vexa {

int MtdOpenWithInfo(const char *szFunc, const char *szDevice, mtd_info_user *pInfo)
{
    int fd = open(szDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", szFunc, __LINE__,
                           szDevice, errno);
        return -1;
    }
    // Zeroed only after open succeeds, so a failed open leaves pInfo as it was.
    memset(pInfo, 0, sizeof *pInfo);
    if (ioctl(fd, MEMGETINFO, pInfo) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", szFunc,
                           __LINE__, szDevice, errno);
        // The descriptor is closed here because the caller receives only -1 and cannot close it.
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace vexa
