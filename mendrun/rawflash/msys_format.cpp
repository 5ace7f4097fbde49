/*
 * Formats the single raw device and splits it into eight partitions through two device ioctls on
 * one descriptor. The format takes the device's whole block count, and the partitioning then takes
 * the caller's eight block counts.
 */
#include "msys_flash.h"
#include "rawflash_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>

int UPDTMSysFormat(const uint32_t *pulBlocks, int32_t cBlocks)
{
    // Exactly eight counts are required, since the partition request is handed the array as it is.
    if (pulBlocks == nullptr || cBlocks != kcUpdtMSysPartitions) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    VLIBFd fd(open(kszUpdtMSysDevice, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__,
                           errno);
        return -1;
    }
    // The block count travels as the argument value itself, not through a pointer.
    if (ioctl(fd.get(), VEXA_MTD_FORMAT, static_cast<unsigned long>(kcUpdtMSysBlocks)) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // This is reached only after the format succeeded; any failure returns -1 with errno logged.
    if (ioctl(fd.get(), VEXA_MTD_PARTITION, pulBlocks) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
