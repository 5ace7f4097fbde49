/*
 * Reads FIS directory records one after another from an MTD device until a record whose name
 * starts with byte 0xFF. It returns the record count and stores their byte total in pcbTotal. With
 * a null buffer it only counts, giving the size a later call needs; otherwise it copies each
 * record.
 */
#include "platform_internal.h"

#include <fcntl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

int VEXAMTDGetPartitionInfo(const char *szDevice, FIS_DIR_ENTRY *pBuf, int32_t cbBuf, int32_t *pcbTotal)
{
    // The buffer and its size must agree: a null buffer with 0, or a real buffer with a positive
    // size.
    if (szDevice == nullptr || pcbTotal == nullptr || (pBuf != nullptr && cbBuf <= 0) ||
        (pBuf == nullptr && cbBuf != 0)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    VLIBFd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    int32_t count = 0;
    int64_t cbCounted = 0;
    for (;;) {
        FIS_DIR_ENTRY record;
        memset(&record, 0, sizeof record);
        // A short read means the partition ended before the directory's end mark.
        if (VLIBCProcRead(fd.get(), &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to read from %s(errno = %d)", __func__, __LINE__,
                               szDevice, errno);
            return -1;
        }
        // pcbTotal is written only on reaching the end mark; every error path leaves it untouched.
        if (static_cast<uint8_t>(record.name[0]) == 0xFF) {
            *pcbTotal = static_cast<int32_t>(cbCounted);
            return count;
        }
        ++count;
        cbCounted += static_cast<int64_t>(sizeof record);
        if (pBuf != nullptr) {
            // Checked before copying: with room for 1.5 records, the second record fails with -1,
            // after the first was already copied.
            if (cbBuf < cbCounted) {
                VLIBCSyslogEscaped(LOG_ERR, "%s(%d): not enough memory", __func__, __LINE__);
                return -1;
            }
            memcpy(&pBuf[count - 1], &record, sizeof record);
        }
    }
}
