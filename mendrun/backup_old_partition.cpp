#include "patch_info.h"
#include "progress.h"
#include "rawflash_internal.h"

#include <sys/stat.h>
#include <syslog.h>

#include <string>

int UPDTBackupOldPartition(FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    if (pEntries == nullptr || cEntries <= 0) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    const std::string dir = updt::PatchDir();
    const std::string backup = dir + "/b@ckup";
    // The text names the commands as they have always been logged; they run from argument
    // vectors, so the patch directory never passes through a shell.
    std::string cmd = "/bin/rm -rf " + backup + "; /bin/mkdir -p " + backup;
    syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    if (updt::RunCommand(("/bin/rm -rf " + backup).c_str(), "/bin/rm", "-rf", "--", backup.c_str()) != 0 ||
        updt::RunCommand(("/bin/mkdir -p " + backup).c_str(), "/bin/mkdir", "-p", "--", backup.c_str()) != 0)
        return -1;

    for (int32_t i = 0; i < cEntries; ++i) {
        const std::string name = updt::RecordName(pEntries[i].name);
        const char *szDevice = SzUPDTGetDeviceByName(name.c_str());
        if (szDevice == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        // Only names of the device table get here, and none of them holds a '/'.
        const std::string dump = backup + "/mtd_" + name;
        cmd = std::string("/bin/dd if=\"") + szDevice + "\" of=\"" + dump + "\" bs=16384";
        syslog(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, cmd.c_str());
        const std::string in = std::string("if=") + szDevice, out = "of=" + dump;
        if (updt::RunCommand(cmd.c_str(), "/bin/dd", in.c_str(), out.c_str(), "bs=16384") != 0)
            return -1;
        // A dump the rollback could not use is no backup: stop before anything is written.
        struct stat st;
        if (stat(dump.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != pEntries[i].size) {
            syslog(LOG_ERR, "%s(%d): backup [%s] does not hold the %u bytes of the partition", __func__,
                   __LINE__, dump.c_str(), pEntries[i].size);
            return -1;
        }
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return 0;
}
