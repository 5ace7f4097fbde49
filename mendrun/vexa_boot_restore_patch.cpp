#include <unistd.h>

#include <string>

#include "boot_partition.h"
#include "core.h"
#include "progress.h"
#include "settings.h"

int VEXABootRestorePatch(const PATCH_INFO *pRows, int32_t cRows)
{
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    int result = 0;
    // Every row is tried: a partly restored partition still boots more often than a half-new one.
    for (int32_t i = 0; i < cRows; ++i) {
        const PATCH_INFO &row = pRows[i];
        if (!row.fNeedUpdate) {
            UPDT_LOG("Skip restoring [%s]", row.szPartName);
            continue;
        }
        UPDT_LOG("Restoring [%s]", row.szPartName);
        const std::string backup =
            std::string(gszUpdtVolume) + "/" + kszVexaBootBackupDir + "/" + row.szPartName;
        const std::string target = std::string(kszVexaBootMount) + "/" + row.szPartName;
        int status;
        if (access(backup.c_str(), F_OK) == 0) {
            status = VLIBCExec("/bin/cp", "-f", "--", backup.c_str(), target.c_str());
            UPDT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), status);
        } else {
            // No backup means the partition had no such file before the update.
            status = unlink(target.c_str());
            UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), status);
        }
        if (status != 0) {
            UPDT_LOG("Restore [%s] fail, remove it from vexaboot", row.szPartName);
            result = -1;
        }
    }
    return result;
}
