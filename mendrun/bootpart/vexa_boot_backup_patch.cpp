#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "boot_partition.h"
#include "boot_partition_internal.h"
#include "core.h"
#include "patch_fingerprint.h"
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

// A copy takes the partition file's mode under the run's umask: every file of a vfat partition
// shows 0777, and a run under umask 0 or 002 would leave a saved kernel that others may write, which
// the restore puts back and a later run would refuse to believe. The saved copy is made root's
// alone to write, whatever the partition and the umask gave it. False (logged) when it cannot be.
bool NarrowSavedCopy(const std::string &path)
{
    const VLIBFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        UPDT_LOG("cannot look at the backup [%s] [%m]", path.c_str());
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        fchmod(fd.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) != 0) {
        UPDT_LOG("cannot make the backup [%s] writable by root alone [%m]", path.c_str());
        return false;
    }
    return true;
}

// Copies the partition's file into the backup directory: the copy's status, -1 when the copy
// cannot be made root's alone to write.
int CopyToBackup(const std::string &dir, const char *szName, std::string &shown)
{
    const std::string src = std::string(kszVexaBootMount) + "/" + szName;
    shown = "cp -f " + src + " " + dir;
    const int status = VLIBCExec("/bin/cp", "-f", "--", src.c_str(), dir.c_str());
    if (status != 0) {
        return status;
    }
    return NarrowSavedCopy(dir + "/" + szName) ? 0 : -1;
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

// "vexab@ckup" outlives the run, and an earlier one made it with the umask's mode: root's own
// directory that others may write is narrowed to root's alone before anything is backed up there
// (every name the backup uses is removed and made anew, so nothing another user put there before
// is used). False, logged, when it cannot be looked at or narrowed.
bool NarrowOwnDir(const std::string &dir)
{
    const VLIBFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        // A link on a volume only root may write is root's own choice: it is followed as before.
        return true;
    }
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        UPDT_LOG("cannot look at %s [%m]", dir.c_str());
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    // As the run makes it: copies made under that umask may be writable by all, so others may not
    // even pass through.
    const mode_t mode = 0700;
    if (fchmod(fd.get(), mode) != 0) {
        UPDT_LOG("cannot make %s writable by root alone [%m]", dir.c_str());
        return false;
    }
    UPDT_LOG("%s could be written by others (mode %04o): now mode %04o", dir.c_str(),
             static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(mode));
    return true;
}

// Every name the backup handles, in its order: each row's partition file, the row's image name
// where it differs, the partition's list.
std::vector<std::string> BackupNames(const PATCH_INFO *pRows, int32_t cRows)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < cRows; ++i) {
        if (pRows[i].fNeedUpdate) {
            names.emplace_back(pRows[i].szPartName);
            if (std::string_view(pRows[i].szFileName) != pRows[i].szPartName) {
                names.emplace_back(pRows[i].szFileName);
            }
        }
    }
    names.emplace_back(kszVexaChecksumList);
    return names;
}

// A run of this patch that did not finish (cut while it wrote the partition, or later, with the
// partition new and verifying, during the raw flash or the post-actions) left its backup as the
// only whole copy of the old images: copying the partition over it would lose them, and a failing
// retry would put the new images back beside the old raw flash and system. The list goes only after
// a success or a restore that put every file back, so a backup that still matches its list of this
// patch is that run's. True (logged) then, whatever the partition holds now.
bool KeepUnfinishedRunsBackup(const std::string &dir, const std::vector<std::string> &names)
{
    if (!VEXABootBackupListVerifies(dir, names, UPDTPatchFingerprint("."))) {
        return false;
    }
    UPDT_LOG("keep the backup in %s, made by an unfinished update of this patch", dir.c_str());
    return true;
}

// The kept backup goes to the disk before the install writes over what it saves, as a new one.
bool FlushKept(const std::string &dir)
{
    if (VLIBCFileSystemFlush(dir.c_str()) != 0) {
        UPDT_LOG("cannot write %s to disk [%m]", dir.c_str());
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
    // The restore copies what lies here into the boot partition: the directory is made so that
    // only root may write it whatever the umask (the mode is set, not taken from the umask).
    if (VLIBCProcExecl("/bin/mkdir", VLIB_FORK_FLAGS_DEFAULT, "-m", "0700", "-p", "--", dir.c_str(),
                       nullptr) != 0) {
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    // On a volume others may write ("/tmp", say), a "vexab@ckup" another user made, or a link to
    // one, would hand him the images the restore puts back into the boot partition: only root's
    // own real directory that only root may write is used there.
    if (VLIBCFileDirWritableByOthers(dir.c_str()) == 1 && VLIBCDirIsTrusted(dir.c_str()) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("%s is not a directory of root's that only root may write (%s)", dir.c_str(),
                 VLIBCDirPathReason(dir.c_str(), szWhy, sizeof szWhy));
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    if (!NarrowOwnDir(dir)) {
        UPDT_LOG("fail to create %s.", kszVexaBootBackupDir);
        return -1;
    }
    const std::vector<std::string> names = BackupNames(pRows, cRows);
    if (KeepUnfinishedRunsBackup(dir, names)) {
        return FlushKept(dir) ? 0 : -1;
    }
    // The list goes first: a backup cut half-way is never taken for a whole one.
    if (!DropOldBackup(dir, kszVexaBootBackupList)) {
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
    if (!BackupIfPresent(dir, kszVexaChecksumList)) {
        return -1;
    }
    // The backup is the only whole copy of what the install overwrites: it is on the disk, with
    // its list, before the install begins.
    return VEXABootBackupListWrite(dir, names, UPDTPatchFingerprint(".")) ? 0 : -1;
}
