#include "patch_info.h"
#include "progress.h"
#include "rawflash_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "core.h"

int UPDTBackupOldPartition(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const std::string backup = updt::BackupDir();
    // A run of this patch that was cut after its backup completed may have torn any partition
    // since: its dumps are then the only whole copy of the flash as it was before the update, and
    // a dump taken now would put the torn partitions in their place.
    if (std::vector<FIS_DIR_ENTRY> recorded; updt::BackupRecordRead(backup, pEntries, cEntries, &recorded)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): [%s] holds the whole backup a run of this patch completed: kept",
                           __func__, __LINE__, backup.c_str());
        // The rollback puts back the directory the dumps were taken with, not the one a cut run
        // may have rewritten since.
        for (int32_t i = 0; i < cEntries; ++i) {
            pEntries[i].flash_base = recorded[static_cast<size_t>(i)].flash_base;
            pEntries[i].size = recorded[static_cast<size_t>(i)].size;
            pEntries[i].data_length = recorded[static_cast<size_t>(i)].data_length;
            UPDTProgressSet('P', 30 + 5 * i);
        }
        gfUpdtBackupKept = 1;
        return 0;
    }
    // The texts name the commands as they have always been logged; the work is done here, so the
    // patch directory never passes through a shell and no process is started for it.
    std::string cmd = "/bin/rm -rf " + backup + "; /bin/mkdir -p " + backup;
    VLIBCSyslogEscaped(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    if (int err = updt::RemoveBackup(backup.c_str()); err != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot remove [%s]: %s", __func__, __LINE__, backup.c_str(),
                           strerror(err));
        return -1;
    }
    // The rollback writes these dumps back into the flash: only root may reach them, whatever the
    // umask (a mode is only ever narrowed by it).
    if (mkdir(backup.c_str(), 0700) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot create [%s]: %s", __func__, __LINE__, backup.c_str(),
                           strerror(errno));
        return -1;
    }

    for (int32_t i = 0; i < cEntries; ++i) {
        const std::string name = updt::RecordName(pEntries[i].name);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        // The run set every window back to its record first (UPDTResetPartitionWindows): the
        // dump is the partition the directory records, the one the rollback restores.
        // Only names of the device table get here, and none of them holds a '/'.
        const std::string dump = updt::DumpPath(pEntries[i].name);
        cmd = std::string("/bin/dd if=\"") + szDevice + "\" of=\"" + dump + "\" bs=16384";
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        if (int err = updt::DumpDevice(szDevice, dump.c_str()); err != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot copy [%s] to [%s]: %s", __func__, __LINE__, szDevice,
                               dump.c_str(), strerror(err));
            return -1;
        }
        // A dump the rollback could not use is no backup: stop before anything is written.
        if (!updt::DumpIsWhole(dump, pEntries[i].size)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): backup [%s] does not hold the %u bytes of the partition",
                               __func__, __LINE__, dump.c_str(), pEntries[i].size);
            return -1;
        }
        UPDTProgressSet('P', 30 + 5 * i);
    }
    // The dumps' names too must outlast a power cut, and the backup directory's own.
    for (const std::string &dir : {backup, updt::PatchDir()}) {
        if (VLIBCDirFlush(dir.c_str()) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot sync [%s]: %s", __func__, __LINE__, dir.c_str(),
                               strerror(errno));
            return -1;
        }
    }
    // Last, once every dump is whole on the disk: what tells a retry of this patch that the
    // backup is the flash of before, to be kept.
    if (!updt::BackupRecordWrite(backup, pEntries, cEntries)) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot record the backup in [%s]: %s", __func__, __LINE__,
                           backup.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}
