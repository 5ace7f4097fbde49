#include "msys_flash.h"
#include "progress.h"
#include "rawflash_internal.h"

#include <syslog.h>

#include <string>

int UPDTMSysRollBack(FIS_DIR_ENTRY *pEntries, int32_t cEntries, int fRepartitioned)
{
    // Row k reads record k, and a re-partition reads records 0 to 7: fewer records would be read
    // past the caller's array.
    if (pEntries == nullptr || cEntries <= 0 || cEntries < gcUpdtPatchInfo ||
        (fRepartitioned == 1 && cEntries < kcUpdtMSysPartitions)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    auto dumpOf = [&](int32_t k) { return updt::DumpPath(pEntries[k].name); };
    // A run that failed before its format or first dd left every partition as its dump holds it:
    // rewriting them would only risk a fault in a partition that is whole. Not so when the dumps
    // are a backup kept from a cut run, which may have written any partition.
    if (gfUpdtFlashWritten == 0 && gfUpdtBackupKept == 0) {
        VLIBCSyslogEscaped(
            LOG_ERR, "%s: nothing was written to the flash, every partition keeps its contents", __func__);
        return 0;
    }

    // Nothing is re-partitioned or written before every dump is known to be there, whole: a
    // rollback that stopped half-way would leave partitions that were never written empty.
    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
        if (!updt::DumpIsWhole(dumpOf(k), pEntries[k].size)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): backup [%s] is missing or does not hold %u bytes", __func__,
                               __LINE__, dumpOf(k).c_str(), pEntries[k].size);
            return -1;
        }
    }

    if (fRepartitioned == 1) {
        // Without the block size (the patch table was never filled) no count can be computed.
        if (gEraseBlockSize == 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
        uint32_t rgulBlocks[kcUpdtMSysPartitions];
        for (int32_t k = 0; k < kcUpdtMSysPartitions; ++k)
            rgulBlocks[k] = static_cast<uint32_t>(updt::BlocksFor(pEntries[k].size, gEraseBlockSize));
        if (UPDTMSysFormat(rgulBlocks, kcUpdtMSysPartitions) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }

    for (int32_t k = 0; k < gcUpdtPatchInfo; ++k) {
        const std::string dump = dumpOf(k);
        const std::string device = "/dev/mtd" + std::to_string(k);
        // The text is the command as it has always been logged; dd runs from an argument vector,
        // so the patch directory never passes through a shell.
        const std::string cmd = "/bin/dd if=\"" + dump + "\" of=\"" + device + "\" bs=16384";
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        const std::string in = "if=" + dump, out = "of=" + device;
        if (updt::RunFlashWriter(cmd.c_str(), "/bin/dd", in.c_str(), out.c_str(), "bs=16384") != 0)
            return -1;
        UPDTProgressSet('P', 65 + 5 * k);
        VLIBCSyslogEscaped(LOG_ERR, "%s: Finish updating [%s]", __func__, gUpdtPatchInfo[k].szPartName);
    }
    return 0;
}
