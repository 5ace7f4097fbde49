/*
 * Erases a byte range of an MTD device. A zero length is rejected before the device is opened. The
 * range is checked against the size reported by MEMGETINFO before MEMERASE is issued.
 */
#include "platform_internal.h"

#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int VEXAMTDErasePartitionRange(const char *szDevice, uint32_t start, uint32_t length)
{
    if (szDevice == nullptr || length == 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    VLIBFd fd(vexa::MtdOpenWithInfo(__func__, szDevice, &info));
    if (!fd)
        return -1;
    // The end is summed in 64 bits: a range wrapping past 4 GiB must not pass as inside.
    if (start >= info.size || length > info.size || uint64_t{start} + length > info.size) {
        // For example, start 0x1000 with length 0xFFFFF000 would wrap to 0 in 32 bits, but its
        // 64-bit end 0x100000000 exceeds any 32-bit size.
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    erase_info_user range{start, length};
    if (ioctl(fd.get(), MEMERASE, &range) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}
