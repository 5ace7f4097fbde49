// The block device that holds the system partition.
#include <syslog.h>

#include <cstdio>

#include "platform_internal.h"

int32_t VEXADiskSysDevicePathGet(char *szPath, int32_t cbPath)
{
    int32_t raid = VLIBCConfSupportRaid();
    // A negative size would reach the formatting below as a huge one.
    if (szPath == nullptr || cbPath <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
                           __FILE_NAME__, __LINE__);
        return -1;
    }
    if (raid) {
        snprintf(szPath, static_cast<size_t>(cbPath), "%s", "/dev/md0");
    } else {
        snprintf(szPath, static_cast<size_t>(cbPath), "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
