/*
 * Sets the start and size of an MTD partition through a device-specific geometry ioctl. The values
 * are not checked here, only passed to the driver. Returns 0, or -1 after a log line.
 */
#include "platform_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int VEXAMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size)
{
    if (szDevice == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    VLIBFd fd(open(szDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", __func__, __LINE__,
                           szDevice, errno);
        return -1;
    }
    // The geometry is built from the arguments in start, size order.
    MTD_PARTITION_GEOMETRY geometry{start, size};
    if (ioctl(fd.get(), VEXA_MTD_SET_GEOMETRY, &geometry) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice,
                           errno);
        return -1;
    }
    return 0;
}
