/*
 * Writes every patch row marked fNeedUpdate onto its MTD partition. If any row's balance is
 * negative, all partitions are resized first. Progress is then sized, and each row gets its
 * partition size set, followed by up to three attempts of unlock, stepwise erase, copy, verify and
 * directory-entry rewrite. The rows share the global progress counters and the flag that marks the
 * flash as written. In a group update, the partition is read before erasing and written back if
 * the row fails without a fatal result.
 */
#include "patch_info.h"
#include "rawflash_internal.h"
#include "settings.h"

#include <sys/types.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Attempts per row. The logs show the index from 0, so the attempts print as [0/3], [1/3] and
// [2/3].
constexpr int kcAttempts = 3;

// Only kRetry starts another attempt. kStop fails the row at once. kFatal ends the patch without
// writing back the group snapshot.
enum class Attempt { kDone, kRetry, kStop, kFatal };

// One attempt at a row: unlock, erase in steps, copy, verify, rewrite the directory entry.
Attempt TryRow(const PATCH_INFO &row, const char *szDevice, ssize_t iAttempt, const std::string &src)
{
    // A lock that will not open is retried on the next attempt.
    if (VEXAMTDUnlockPartition(szDevice) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", szDevice);
        return Attempt::kRetry;
    }
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", __FILE_NAME__,
                       __LINE__, "UPDTDoPatch", szDevice, iAttempt, kcAttempts);
    mtd_info_user info;
    // Without the device's erase size no erase plan can be made, so the row stops instead of
    // retrying.
    if (VEXAMTDGetDeviceInfo(szDevice, &info, sizeof info) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "Failed to get information of the device [%s]!!\n", szDevice);
        return Attempt::kStop;
    }
    UPDT_ERASE_PLAN plan;
    // Only an unusable rest is retried; an erase size larger than the step cannot change between
    // attempts.
    switch (UpdtErasePlan(row.ulPartSize, info.erasesize, &plan)) {
    case kUpdtErasePlanBadEraseSize:
        VLIBCSyslogEscaped(LOG_ERR,
                           "%s:%d(%s) ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!",
                           __FILE_NAME__, __LINE__, "UPDTDoPatch");
        return Attempt::kStop;
    case kUpdtErasePlanBadRest:
        VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDErasePartition() fail, Erase MTD rest of size fail !!",
                           "UPDTDoPatch");
        return Attempt::kRetry;
    case kUpdtErasePlanOk:
        break;
    }
    // From here on the partition may hold anything: the rollback has to write it back.
    gfUpdtFlashWritten = 1;
    // A failing step is only logged: the verification below finds what it left behind.
    uint32_t ulAt = 0;
    // ulAt carries over into the rest loop below, so the erase-size steps start where the large
    // steps ended.
    for (uint32_t i = 0; i < plan.cSteps; ++i, ulAt += kcbUpdtEraseStep) {
        if (VEXAMTDErasePartitionRange(szDevice, ulAt, kcbUpdtEraseStep) != 0)
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDErasePartitionRange() %d - %d fail", "UPDTDoPatch",
                               static_cast<int>(ulAt), static_cast<int>(ulAt + kcbUpdtEraseStep));
        // Erasing weighs five units per byte, against one per byte for the copy.
        gu64UpdtProgress += 5ull * kcbUpdtEraseStep;
        UpdtPatchProgressWrite();
    }
    for (uint32_t i = 0; i < plan.cRestSteps; ++i, ulAt += info.erasesize) {
        if (VEXAMTDErasePartitionRange(szDevice, ulAt, info.erasesize) != 0)
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDErasePartitionRange() %d - %d fail", "UPDTDoPatch",
                               static_cast<int>(ulAt), static_cast<int>(ulAt + info.erasesize));
        gu64UpdtProgress += 5ull * info.erasesize;
        UpdtPatchProgressWrite();
    }
    // Added once for each attempt that erases. A retried attempt's erase therefore stays counted
    // when progress is reset before the next attempt.
    gu64UpdtEraseTally += 5ull * row.ulPartSize;

    VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", __FILE_NAME__,
                       __LINE__, "UPDTDoPatch", szDevice, iAttempt, kcAttempts);
    // The copy uses 16 KiB chunks and the verify 8 KiB chunks; either failing leads to a fresh
    // unlock and erase.
    if (UPDTCopyFile(src.c_str(), szDevice, row.ulImgLen, 16384) != 0)
        return Attempt::kRetry;
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", __FILE_NAME__,
                       __LINE__, "UPDTDoPatch", szDevice, iAttempt, kcAttempts);
    if (UPDTVerifyFile(src.c_str(), szDevice, row.ulImgLen, 8192) != 0)
        return Attempt::kRetry;

    // Zero-initialized, and strncpy is limited to one byte short of the field, so the name always
    // ends with a NUL.
    FIS_ENTRY_INFO entry{};
    strncpy(entry.name, row.szPartName, sizeof entry.name - 1);
    entry.flash_base = row.ulStart;
    entry.size = row.ulPartSize;
    entry.data_length = row.ulImgLen;
    // The partition already holds the verified image here, so a directory that cannot be rewritten
    // ends the whole patch without retrying.
    if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", "UPDTDoPatch");
        return Attempt::kFatal;
    }
    VLIBCSyslogEscaped(LOG_ERR, "%s: Finish updating [%s]", "UPDTDoPatch", row.szPartName);
    return Attempt::kDone;
}

} // namespace

int UPDTDoPatch(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    bool fResize = false;
    // A negative balance means an image needs more blocks than its partition has. Resizing happens
    // once, before any row is touched.
    for (int32_t i = 0; i < gcUpdtPatchInfo; ++i)
        fResize = fResize || gUpdtPatchInfo[i].iBalance < 0;
    if (fResize) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        if (ErrUPDTAdjustPartitionSize(gUpdtPatchInfo, gcUpdtPatchInfo) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    uint64_t u64Sum = 0;
    for (int32_t i = 0; i < gcUpdtPatchInfo; ++i) {
        if (gUpdtPatchInfo[i].fNeedUpdate)
            u64Sum += gUpdtPatchInfo[i].ulImgLen;
    }
    // The total is weighted at 7.7 units per image byte. For example, two rows of 1048576 bytes
    // give u64Sum 2097152 and a total of 16148070.
    gu64UpdtProgressTotal = static_cast<uint64_t>(7.7 * static_cast<double>(u64Sum));

    const std::string dir = updt::PatchDir();
    // Only rows that finished are counted; it is added at the end of each successful row.
    uint64_t u64Earlier = 0; // image bytes of the rows written before this one
    for (int32_t i = 0; i < gcUpdtPatchInfo; ++i) {
        const PATCH_INFO &row = gUpdtPatchInfo[i];
        if (!row.fNeedUpdate) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: skip updating [%s]", __func__, row.szPartName);
            continue;
        }
        const char *szDevice = SzUPDTGetDeviceByName(row.szPartName);
        if (szDevice == nullptr) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        // The partition's size is set from the row before anything is read from or erased on it.
        if (VEXAMTDModifyPartitionSize(szDevice, row.ulStart, row.ulPartSize) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        // A group update keeps no backup and does no rollback: keep what the partition holds, so
        // that a row failing every attempt is not left erased.
        std::vector<uint8_t> former;
        // The whole partition is read into memory before its erase. If that read fails, the patch
        // ends with this row still untouched.
        if (gfUpdtGroupUpdate && !updt::ReadExactly(szDevice, row.ulPartSize, former)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to read [%s] before erasing it", __func__, __LINE__,
                               szDevice);
            return -1;
        }
        const std::string src = dir + "/" + row.szFileName;
        ssize_t iAttempt = 0;
        Attempt result = Attempt::kRetry;
        // After three retries iAttempt is 3, the count reported in the failure log.
        for (; iAttempt < kcAttempts; ++iAttempt) {
            // Reset at the start of each attempt. For example, after one earlier row of 1000 image
            // bytes, progress restarts at 2000 plus every erase counted so far.
            gu64UpdtProgress = 2 * u64Earlier + gu64UpdtEraseTally;
            UpdtPatchProgressWrite();
            result = TryRow(row, szDevice, iAttempt, src);
            if (result != Attempt::kRetry)
                break;
        }
        // A fatal result leaves the partition as written, even in a group update.
        if (result == Attempt::kFatal)
            return -1;
        if (result != Attempt::kDone) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", __FILE_NAME__,
                               __LINE__, __func__, szDevice, iAttempt);
            if (gfUpdtGroupUpdate) {
                if (updt::WriteBack(szDevice, former))
                    VLIBCSyslogEscaped(LOG_ERR, "%s(%d): [%s] holds its former contents again", __func__,
                                       __LINE__, szDevice);
                else
                    VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to write the former contents back to [%s]",
                                       __func__, __LINE__, szDevice);
            }
            return -1;
        }
        // Added only after a row succeeds, so a failed row never adds to the base used for later
        // progress.
        u64Earlier += row.ulImgLen;
    }
    return 0;
}
