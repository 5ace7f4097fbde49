/*
 * Fills a caller buffer with MTD device information through MEMGETINFO on a read-only descriptor.
 * cbInfo must be at least sizeof(mtd_info_user). Returns 0, or -1 after a log line.
 */
#include "platform_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

int VEXAMTDGetDeviceInfo(const char *szDevice, mtd_info_user *pInfo, int32_t cbInfo)
{
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < static_cast<int32_t>(sizeof(mtd_info_user))) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // All cbInfo bytes are zeroed, including any beyond the struct, so a failed open or ioctl
    // leaves a zeroed buffer.
    memset(pInfo, 0, static_cast<size_t>(cbInfo));
    VLIBFd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), MEMGETINFO, pInfo) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
