#include "msys_flash.h"
#include "rawflash_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

int UPDTMSysGetPartitionInfo(FIS_DIR_ENTRY *pEntries)
{
    // Record k is named after row k: without eight named rows there is nothing to name it by.
    bool fRowsNamed = gcUpdtPatchInfo >= kcUpdtMSysPartitions;
    for (int32_t k = 0; fRowsNamed && k < kcUpdtMSysPartitions; ++k)
        fRowsNamed = gUpdtPatchInfo[k].szPartName != nullptr;
    if (pEntries == nullptr || !fRowsNamed) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    UPDT_MSYS_PART_TABLE table{};
    VLIBFd fd(open(kszUpdtMSysDevice, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), VEXA_MTD_GET_PARTITION_TABLE, &table) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__,
                           __LINE__, errno);
        return -1;
    }
    uint32_t ulStart = 0;
    for (int32_t k = 0; k < kcUpdtMSysPartitions; ++k) {
        FIS_DIR_ENTRY &rec = pEntries[k];
        rec.size = table.rgPart[k].ulSize;
        rec.data_length = table.rgPart[k].ulDataLen;
        // A name of 16 characters fills the field without a NUL; a longer one is cut there.
        strncpy(rec.name, gUpdtPatchInfo[k].szPartName, sizeof rec.name);
        rec.flash_base = ulStart;
        ulStart += rec.size;
    }
    return kcUpdtMSysPartitions;
}
