#include "patch_info.h"
#include "rawflash_internal.h"

#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

int UPDTRollBack(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    auto dumpOf = [](const FIS_DIR_ENTRY &rec) { return updt::DumpPath(rec.name); };
    // A run that failed before its first erase or write left every partition as its dump holds
    // it: rewriting them would only risk a fault in a partition that is whole. Their windows still
    // go back to the records. Once anything was erased or written, every row is restored: a grown
    // window can change a neighbour's bytes before the neighbour's own row starts.
    // A backup kept from a cut run of this patch is the flash from before that run: the flash may
    // differ from it whether or not this run wrote anything.
    const bool fWritten = gfUpdtFlashWritten != 0 || gfUpdtBackupKept != 0;
    // The cut run may also have written a partition this run finds nothing to write to (a boot
    // loader it completed): every partition of a kept backup is compared with its dump, the
    // directory's own excepted, whose entries are put back one by one.
    auto mayDiffer = [](const PATCH_INFO &row) {
        const char *szDevice = SzUPDTGetDeviceByName(row.szPartName);
        return gfUpdtBackupKept != 0 && szDevice != nullptr && strcmp(szDevice, gszDevMtdPartition) != 0;
    };

    // Nothing is erased before every dump needed is known to be there, whole.
    for (int32_t i = 0; fWritten && i < gcUpdtPatchInfo; ++i) {
        const PATCH_INFO &row = gUpdtPatchInfo[i];
        if (!row.fNeedUpdate && !mayDiffer(row))
            continue;
        int idx = GetIdxByName(row.szPartName, pEntries, cEntries);
        if (idx < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                               row.szPartName);
            return -1;
        }
        const std::string dump = dumpOf(pEntries[idx]);
        if (!updt::DumpIsWhole(dump, pEntries[idx].size)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): backup [%s] is missing or does not hold %u bytes", __func__,
                               __LINE__, dump.c_str(), pEntries[idx].size);
            return -1;
        }
    }

    for (int32_t i = 0; i < gcUpdtPatchInfo; ++i) {
        const PATCH_INFO &row = gUpdtPatchInfo[i];
        if (!row.fNeedUpdate && !mayDiffer(row)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: skip recoverying [%s]", __func__, row.szPartName);
            continue;
        }
        int idx = GetIdxByName(row.szPartName, pEntries, cEntries);
        if (idx < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                               row.szPartName);
            return -1;
        }
        const FIS_DIR_ENTRY &rec = pEntries[idx];
        const char *szDevice = SzUPDTGetDeviceByName(row.szPartName);
        if (szDevice == nullptr) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (VEXAMTDModifyPartitionSize(szDevice, rec.flash_base, rec.size) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        if (!fWritten) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: nothing was written to the flash, [%s] keeps its contents",
                               __func__, row.szPartName);
            continue;
        }
        const std::string dump = dumpOf(rec);
        std::vector<uint8_t> saved;
        if (!row.fNeedUpdate && updt::ReadExactly(dump.c_str(), rec.size, saved) &&
            updt::DeviceHolds(szDevice, saved)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: skip recoverying [%s]", __func__, row.szPartName);
            continue;
        }
        if (VEXAMTDUnlockPartition(szDevice) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: unlock [%s] fail", __func__, szDevice);
            return -1;
        }
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d(%s) VEXAMTDErasePartition(%s)...", __FILE_NAME__, __LINE__,
                           __func__, szDevice);
        if (VEXAMTDErasePartition(szDevice) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDErasePartition() fail", __func__);
            return -1;
        }
        const std::string cmd = "/bin/dd if=\"" + dump + "\" of=\"" + szDevice + "\" bs=131072";
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        const std::string in = "if=" + dump, out = std::string("of=") + szDevice;
        if (updt::RunFlashWriter(cmd.c_str(), "/bin/dd", in.c_str(), out.c_str(), "bs=131072") != 0)
            return -1;
        // The partition counts as restored only when it reads back as its dump.
        if (!updt::ReadExactly(dump.c_str(), rec.size, saved) || !updt::DeviceHolds(szDevice, saved)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): [%s] does not read back as [%s]", __func__, __LINE__,
                               szDevice, dump.c_str());
            return -1;
        }
        FIS_ENTRY_INFO entry{};
        strncpy(entry.name, updt::RecordName(rec.name).c_str(), sizeof entry.name - 1);
        entry.flash_base = rec.flash_base;
        entry.size = rec.size;
        entry.data_length = rec.data_length;
        if (VEXAMTDModifyFISEntry(gszDevMtdPartition, &entry) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s: VEXAMTDModifyFISEntry() fail", __func__);
            return -1;
        }
    }
    return 0;
}
