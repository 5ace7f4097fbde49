/*
 * Locks or unlocks the whole range of an MTD device. fLock of exactly 1 selects MEMLOCK, and any
 * other value selects MEMUNLOCK.
 */
#include "platform_internal.h"

#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int VEXAMTDILock(const char *szDevice, int32_t fLock)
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
    if (ioctl(fd.get(), fLock == 1 ? MEMLOCK : MEMUNLOCK, &range) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}

// Unlocks the whole device by passing 0 as fLock.
int VEXAMTDUnlockPartition(const char *szDevice)
{
    return VEXAMTDILock(szDevice, 0);
}
