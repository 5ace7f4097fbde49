#include <string>

#include "boot_partition.h"
#include "core.h"
#include "progress.h"
#include "settings.h"

int VEXABootBackupPatch(const PATCH_INFO *pRows, int32_t cRows)
{
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    // The volume path comes from the command line: the tools get it as an argument, never
    // through a shell.
    const std::string dir = std::string(gszUpdtVolume) + "/" + kszVexaBootBackupDir;
    if (VLIBCExec("/bin/mkdir", "-p", "--", dir.c_str()) != 0) {
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    for (int32_t i = 0; i < cRows; ++i) {
        const PATCH_INFO &row = pRows[i];
        if (!row.fNeedUpdate) {
            continue;
        }
        const std::string src = std::string(kszVexaBootMount) + "/" + row.szPartName;
        // A row that is not required (the vendor image) may have nothing installed to back up.
        if (VLIBCExec("/bin/cp", "-f", "--", src.c_str(), dir.c_str()) != 0 && row.fRequired) {
            const std::string shown = "cp -f " + src + " " + dir;
            UPDT_LOG("fail to backup images. %s", shown.c_str());
            return -1;
        }
    }
    return 0;
}
