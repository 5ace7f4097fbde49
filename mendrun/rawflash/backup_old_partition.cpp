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

#include "core.h"

int UPDTBackupOldPartition(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const std::string backup = updt::BackupDir();
    // The texts name the commands as they have always been logged; the work is done here, so the
    // patch directory never passes through a shell and no process is started for it.
    std::string cmd = "/bin/rm -rf " + backup + "; /bin/mkdir -p " + backup;
    VLIBCSyslogEscaped(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    if (int err = updt::RemoveTree(backup.c_str()); err != 0) {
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
    // The dumps' names too must outlast a power cut.
    if (VLIBCDirFlush(backup.c_str()) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): cannot sync [%s]: %s", __func__, __LINE__, backup.c_str(),
                           strerror(errno));
        return -1;
    }
    return 0;
}
