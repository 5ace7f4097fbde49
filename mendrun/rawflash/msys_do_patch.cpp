#include "core.h"
#include "msys_flash.h"
#include "progress.h"
#include "rawflash_internal.h"
#include "settings.h"

#include <sys/stat.h>
#include <syslog.h>

#include <string>

namespace {

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int UPDTMSysDoPatch(FIS_DIR_ENTRY *pEntries, int32_t cEntries, int *pfRepartitioned)
{
    // Row k reads record k: fewer records than rows would be read past the caller's array.
    if (pEntries == nullptr || cEntries <= 0 || pfRepartitioned == nullptr || cEntries < gcUpdtPatchInfo) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (gcUpdtPatchInfo <= 0)
        return 0;
    const std::string dir = updt::PatchDir();
    auto imageOf = [&](int32_t k) { return dir + "/" + gUpdtPatchInfo[k].szFileName; };
    auto dumpOf = [&](int32_t k) { return updt::DumpPath(pEntries[k].name); };

    bool fRepartition = false;
    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k)
        fRepartition = fRepartition || gUpdtPatchInfo[k].iBalance < 0;
    if (fRepartition) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
        // Re-partitioning loses every partition's contents: each must have a source to be written
        // back from before the device is touched. A group update makes no dumps, so it needs every
        // image; otherwise a missing image is made good from the partition's dump.
        for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
            if (Exists(imageOf(k)))
                continue;
            if (gfUpdtGroupUpdate) {
                VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__,
                                   __LINE__, gUpdtPatchInfo[k].szFileName);
                return -1;
            }
            if (VLIBCFileIsRegular(dumpOf(k).c_str()) != 1) {
                VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__,
                                   __LINE__, dumpOf(k).c_str());
                return -1;
            }
        }
        bool fResized = ErrUPDTAdjustPartitionSize(gUpdtPatchInfo, gcUpdtPatchInfo) == 0;
        if (fResized) {
            // Formatting erases the whole device: the rollback has to write every partition back.
            gfUpdtFlashWritten = 1;
            uint32_t rgulBlocks[kcUpdtMSysPartitions];
            for (int32_t k = 0; k < kcUpdtMSysPartitions; ++k)
                rgulBlocks[k] =
                    static_cast<uint32_t>(updt::BlocksFor(gUpdtPatchInfo[k].ulPartSize, kcbUpdtMSysBlock));
            fResized = UPDTMSysFormat(rgulBlocks, kcUpdtMSysPartitions) == 0;
        }
        if (!fResized) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        *pfRepartitioned = 1;
    }

    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
        const PATCH_INFO &row = gUpdtPatchInfo[k];
        if (*pfRepartitioned == 0 && !row.fNeedUpdate) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: skip updating [%s]", __func__, row.szPartName);
            continue;
        }
        const std::string image = imageOf(k);
        const bool fFromDump = !Exists(image);
        const std::string src = fFromDump ? dumpOf(k) : image;
        const std::string device = "/dev/mtd" + std::to_string(k);
        // The text is the command as it has always been logged; dd runs from an argument vector,
        // so the patch directory never passes through a shell.
        const std::string cmd = "/bin/dd if=\"" + src + "\" of=\"" + device + "\" bs=16384";
        VLIBCSyslogEscaped(LOG_ERR, "szCmd=[%s]", cmd.c_str());
        const std::string in = "if=" + src, out = "of=" + device;
        // From the first dd on, the rollback has to write every partition back.
        gfUpdtFlashWritten = 1;
        // A dump holds the whole partition as it was; after resizing took blocks from it, only
        // what the partition now holds is written (its data still fits: the balance is not
        // negative), never past its end.
        const std::string count =
            "count=" + std::to_string(updt::BlocksFor(row.ulPartSize, kcbUpdtMSysBlock));
        if (updt::RunFlashWriter(cmd.c_str(), "/bin/dd", in.c_str(), out.c_str(), "bs=16384",
                                 fFromDump ? count.c_str() : nullptr) != 0)
            return -1;
        UPDTProgressSet('P', 65 + 5 * k);
        VLIBCSyslogEscaped(LOG_ERR, "%s: Finish updating [%s]", __func__, row.szPartName);
    }
    return 0;
}
