/*
 * Hands a FIS entry description to the MTD driver through a device-specific ioctl on a read-write
 * descriptor. pEntry goes to the driver unchanged. Returns 0, or -1 after a log line.
 */
#include "platform_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int VEXAMTDModifyFISEntry(const char *szDevice, const FIS_ENTRY_INFO *pEntry)
{
    if (szDevice == nullptr || pEntry == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    VLIBFd fd(open(szDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
                           szDevice, errno);
        return -1;
    }
    // ioctl fails as a whole here; no partial update is reported back.
    if (ioctl(fd.get(), VEXA_MTD_SET_FIS_ENTRY, pEntry) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__,
                           szDevice, errno);
        return -1;
    }
    return 0;
}
