/*
 * Fills each patch-info row with its partition's start, size, image length and block balance,
 * taken from the matching directory record and the image file's size. It also records the erase
 * block size. It fails when the rows together need more blocks than the flash holds.
 */
#include "msys_flash.h"

#include <sys/stat.h>
#include <syslog.h>

int UPDTMSysInitPatchInfo(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    // Row k reads record k: fewer records than rows would be read past the caller's array.
    if (pEntries == nullptr || cEntries < 1 || cEntries < gcUpdtPatchInfo) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gEraseBlockSize = kcbUpdtMSysBlock;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes",
           static_cast<int>(kcUpdtMSysBlocks), static_cast<int>(kcbUpdtMSysBlock));

    // Every row counts against the device, also one left alone: the device holds all of them.
    uint64_t u64Tally = 0;
    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
        PATCH_INFO &row = gUpdtPatchInfo[k];
        const FIS_DIR_ENTRY &rec = pEntries[k];
        uint64_t cbImage;
        struct stat st;
        // A file the package lacks is sized by the record's data length and marked not to be
        // written.
        if (stat(row.szFileName, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__, __LINE__,
                   row.szFileName);
            cbImage = rec.data_length;
            row.fNeedUpdate = 0;
        } else {
            cbImage = static_cast<uint64_t>(st.st_size);
            row.fNeedUpdate = 1;
        }
        // Rounds up to whole blocks: with 65536-byte blocks, a 100000-byte image takes 2 blocks.
        const uint64_t cBlocks = (cbImage + kcbUpdtMSysBlock - 1) / kcbUpdtMSysBlock;
        row.ulImgLen = static_cast<uint32_t>(cbImage);
        row.ulPartSize = rec.size;
        row.ulStart = rec.flash_base;
        // Partition blocks, rounded down, minus image blocks; the balance is negative when the
        // image is larger than its partition.
        row.iBalance =
            static_cast<int32_t>(int64_t{rec.size / kcbUpdtMSysBlock} - static_cast<int64_t>(cBlocks));
        row.iDelta = 0;
        u64Tally += cBlocks;
        syslog(
            LOG_ERR,
            "PATCHINFO: [%s] file [%s] start 0x%08X size 0x%08X length 0x%08X blocks %u balance %d update %d",
            row.szPartName, row.szFileName, row.ulStart, row.ulPartSize, row.ulImgLen,
            static_cast<uint32_t>(cBlocks), row.iBalance, row.fNeedUpdate);
    }
    // The tally is 64-bit, so adding up the rows cannot wrap before this check.
    if (u64Tally > kcUpdtMSysBlocks) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)", __func__,
               __LINE__, static_cast<int>(u64Tally));
        return -1;
    }
    return 0;
}
