/*
 * Erases a whole MTD device. It opens the device through the shared helper, then issues MEMERASE
 * from offset 0 over the size the device reports. Returns 0, or -1 after a log line.
 */
#include "platform_internal.h"

#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int VEXAMTDErasePartition(const char *szDevice)
{
    if (szDevice == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    VLIBFd fd(vexa::MtdOpenWithInfo(__func__, szDevice, &info));
    if (!fd)
        return -1;
    erase_info_user range{0, info.size};
    if (ioctl(fd.get(), MEMERASE, &range) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}
