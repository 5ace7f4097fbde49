#include "msys_flash.h"
#include "rawflash_internal.h"

#include <sys/stat.h>
#include <syslog.h>

int UPDTMSysInitPatchInfo(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    // Row k reads record k: fewer records than rows would be read past the caller's array.
    if (pEntries == nullptr || cEntries < 1 || cEntries < gcUpdtPatchInfo) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = kcbUpdtMSysBlock;
    VLIBCSyslogEscaped(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes",
                       static_cast<int>(kcUpdtMSysBlocks), static_cast<int>(kcbUpdtMSysBlock));

    // Every row counts against the device, also one left alone: the device holds all of them.
    uint64_t u64Tally = 0;
    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
        PATCH_INFO &row = gUpdtPatchInfo[k];
        const FIS_DIR_ENTRY &rec = pEntries[k];
        // As the record says (nothing to write) unless the patch brings the image.
        updt::FillFromRecord(row, rec);
        uint64_t cbImage = rec.data_length;
        struct stat st;
        if (stat(row.szFileName, &st) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__,
                               __LINE__, row.szFileName);
        } else {
            cbImage = static_cast<uint64_t>(st.st_size);
            row.ulImgLen = static_cast<uint32_t>(cbImage);
            row.fNeedUpdate = 1;
        }
        const uint64_t cBlocks = updt::BlocksFor(cbImage, kcbUpdtMSysBlock);
        row.iBalance =
            static_cast<int32_t>(int64_t{rec.size / kcbUpdtMSysBlock} - static_cast<int64_t>(cBlocks));
        u64Tally += cBlocks;
        VLIBCSyslogEscaped(
            LOG_ERR,
            "PATCHINFO: [%s] file [%s] start 0x%08X size 0x%08X length 0x%08X blocks %u balance %d update %d",
            row.szPartName, row.szFileName, row.ulStart, row.ulPartSize, row.ulImgLen,
            static_cast<uint32_t>(cBlocks), row.iBalance, row.fNeedUpdate);
    }
    if (u64Tally > kcUpdtMSysBlocks) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
                           __func__, __LINE__, static_cast<int>(u64Tally));
        return -1;
    }
    return 0;
}
