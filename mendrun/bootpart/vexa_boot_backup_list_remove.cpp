#include <unistd.h>

#include <cerrno>
#include <string>

#include "boot_partition.h"
#include "boot_partition_internal.h"
#include "core.h"
#include "progress.h"
#include "settings.h"

int VEXABootBackupListRemove()
{
    const std::string dir = std::string(gszUpdtVolume) + "/" + kszVexaBootBackupDir;
    // On a volume others may write, a "vexab@ckup" that is not root's own (or a link to another
    // user's directory) holds no list of this system's: nothing is removed there.
    if (VLIBCFileDirWritableByOthers(dir.c_str()) == 1 && VLIBCDirIsTrusted(dir.c_str()) != 1) {
        return 0;
    }
    const std::string list = dir + "/" + kszVexaBootBackupList;
    if (unlink(list.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return 0;
        }
        UPDT_LOG("cannot remove %s [%m]", list.c_str());
        return -1;
    }
    // Its removal outlasts a power cut: a list that came back would have the next run of this patch
    // keep images the partition no longer needs back.
    if (VLIBCDirFlush(dir.c_str()) != 0) {
        UPDT_LOG("cannot write %s to disk [%m]", dir.c_str());
        return -1;
    }
    return 0;
}
