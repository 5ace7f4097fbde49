#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "boot_partition.h"
#include "core.h"
#include "platform.h"
#include "progress.h"
#include "settings.h"

namespace {

// "vexab@ckup" outlives the run: a backup left there by an earlier run must not stand in for a
// file the partition does not hold now, or the restore would put that older file in.
bool DropOldBackup(const std::string &dir, const char *szName)
{
    const std::string old = dir + "/" + szName;
    if (unlink(old.c_str()) != 0 && errno != ENOENT) {
        UPDT_LOG("fail to remove old backup [%s] [%m]", old.c_str());
        return false;
    }
    return true;
}

// Copies the partition's file into the backup directory: the copy's status.
int CopyToBackup(const std::string &dir, const char *szName, std::string &shown)
{
    const std::string src = std::string(kszVexaBootMount) + "/" + szName;
    shown = "cp -f " + src + " " + dir;
    return VLIBCExec("/bin/cp", "-f", "--", src.c_str(), dir.c_str());
}

// A file the install writes besides the row's own (its image name, the partition's list) is
// saved when the partition holds it; one it does not hold has no backup, so the restore removes
// what the install put there.
bool BackupIfPresent(const std::string &dir, const char *szName)
{
    if (!DropOldBackup(dir, szName)) {
        return false;
    }
    struct stat st {};
    const std::string src = std::string(kszVexaBootMount) + "/" + szName;
    if (lstat(src.c_str(), &st) != 0 && errno == ENOENT) {
        return true;
    }
    std::string shown;
    if (CopyToBackup(dir, szName, shown) != 0) {
        UPDT_LOG("fail to backup images. %s", shown.c_str());
        return false;
    }
    return true;
}

} // namespace

int VEXABootBackupPatch(const PATCH_INFO *pRows, int32_t cRows)
{
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    // The volume path comes from the command line: the tools get it as an argument, never
    // through a shell.
    const std::string dir = std::string(gszUpdtVolume) + "/" + kszVexaBootBackupDir;
    // On a volume others may write ("/tmp", say), a "vexab@ckup" another user made, or a link to
    // one, would hand him the images the restore puts back into the boot partition: only root's
    // own real directory that only root may write is used there.
    if (VLIBCExec("/bin/mkdir", "-p", "--", dir.c_str()) != 0) {
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    if (VLIBCFileDirWritableByOthers(dir.c_str()) == 1 && VLIBCDirIsTrusted(dir.c_str()) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("%s is not a directory of root's that only root may write (%s)", dir.c_str(),
                 VLIBCDirPathReason(dir.c_str(), szWhy, sizeof szWhy));
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    for (int32_t i = 0; i < cRows; ++i) {
        const PATCH_INFO &row = pRows[i];
        if (!row.fNeedUpdate) {
            continue;
        }
        if (!DropOldBackup(dir, row.szPartName)) {
            return -1;
        }
        std::string shown;
        // A row that is not required (the vendor image) may have nothing installed to back up.
        if (CopyToBackup(dir, row.szPartName, shown) != 0 && row.fRequired) {
            UPDT_LOG("fail to backup images. %s", shown.c_str());
            return -1;
        }
        // The image goes in under its own name ("rd.bin" beside the partition's "rd.gz"): the
        // restore must be able to put back or remove that file as well.
        if (std::string_view(row.szFileName) != row.szPartName && !BackupIfPresent(dir, row.szFileName)) {
            return -1;
        }
    }
    // The install rewrites the partition's list; without the old one the restored partition
    // would no longer verify.
    return BackupIfPresent(dir, kszVexaChecksumList) ? 0 : -1;
}
