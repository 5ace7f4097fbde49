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
#include "platform.h"
#include "progress.h"
#include "settings.h"

namespace {

// Puts one partition file back from its backup; without a backup the partition had no such file
// before the update, so the installed one is removed. fGoneIsRestored: a file the install may not
// have reached counts as put back when it is not there. The status of the copy or the removal.
int PutBack(const std::string &dir, const char *szName, bool fGoneIsRestored, bool fPrivate)
{
    // On a volume others may write, a backup directory that is not root's own (see the backup) may
    // hold anything: nothing of it goes into the boot partition, and nothing there is removed.
    if (VLIBCFileDirWritableByOthers(dir.c_str()) == 1 && VLIBCDirIsTrusted(dir.c_str()) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("Backup directory [%s] is not root's own that only root may write (%s)", dir.c_str(),
                 VLIBCDirPathReason(dir.c_str(), szWhy, sizeof szWhy));
        return -1;
    }
    const std::string backup = dir + "/" + szName;
    const std::string target = std::string(kszVexaBootMount) + "/" + szName;
    if (access(backup.c_str(), F_OK) == 0) {
        // Under the run's hold: a shutdown's stop signal must not cut the restored kernel.
        int status = fPrivate ? VEXABootReplaceFile(backup.c_str(), target) : -1;
        if (status != 0) {
            if (fPrivate) {
                UPDT_LOG("%s is overwritten in place", target.c_str());
            }
            status = VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_DEFAULT | VLIB_FORK_IGNORE_STOP, "-f", "--",
                                    backup.c_str(), target.c_str(), nullptr);
        }
        UPDT_LOG("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), status);
        return status;
    }
    int status = unlink(target.c_str());
    if (status != 0 && errno == ENOENT && fGoneIsRestored) {
        status = 0;
    }
    UPDT_LOG("Removing file [%s], result[%d]", target.c_str(), status);
    return status;
}

// Logs a file that could not be put back: 0 when it was, else -1.
int Checked(int status, const char *szName)
{
    if (status == 0) {
        return 0;
    }
    UPDT_LOG("Restore [%s] fail, remove it from vexaboot", szName);
    return -1;
}

// The backups to put back, in the restore's order, as the room of the partition counts them.
std::vector<VexaBootCopy> Copies(const std::string &dir, const PATCH_INFO *pRows, int32_t cRows)
{
    std::vector<VexaBootCopy> copies;
    const auto add = [&](const char *szName) {
        struct stat st {};
        if (stat((dir + "/" + szName).c_str(), &st) == 0) {
            copies.push_back(
                {static_cast<uint64_t>(st.st_size), std::string(kszVexaBootMount) + "/" + szName});
        }
    };
    for (int32_t i = 0; i < cRows; ++i) {
        if (pRows[i].fNeedUpdate) {
            add(pRows[i].szPartName);
            if (std::string_view(pRows[i].szFileName) != pRows[i].szPartName) {
                add(pRows[i].szFileName);
            }
        }
    }
    add(kszVexaChecksumList);
    return copies;
}

} // namespace

int VEXABootRestorePatch(const PATCH_INFO *pRows, int32_t cRows)
{
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    const std::string dir = std::string(gszUpdtVolume) + "/" + kszVexaBootBackupDir;
    // As the install: whole files where the partition has the room, else (and through a link or a
    // second name) in place from the backup, which is whole and on disk.
    const bool fPrivate = VEXABootRoomForPrivateCopies(Copies(dir, pRows, cRows));
    int result = 0;
    // Every file is tried: a partly restored partition still boots more often than a half-new one.
    for (int32_t i = 0; i < cRows; ++i) {
        const PATCH_INFO &row = pRows[i];
        if (!row.fNeedUpdate) {
            UPDT_LOG("Skip restoring [%s]", row.szPartName);
            continue;
        }
        UPDT_LOG("Restoring [%s]", row.szPartName);
        if (Checked(PutBack(dir, row.szPartName, false, fPrivate), row.szPartName) != 0) {
            result = -1;
        }
        // The install wrote the image under its own name ("rd.bin" beside "rd.gz"), and the
        // install may have stopped before it.
        if (std::string_view(row.szFileName) != row.szPartName &&
            Checked(PutBack(dir, row.szFileName, true, fPrivate), row.szFileName) != 0) {
            result = -1;
        }
    }
    // The list the install rebuilt goes back too, so that the partition verifies as before.
    UPDT_LOG("Restoring [%s]", kszVexaChecksumList);
    if (Checked(PutBack(dir, kszVexaChecksumList, true, fPrivate), kszVexaChecksumList) != 0) {
        result = -1;
    }
    // What was put back in place, and every removal, is on disk before the run reports.
    if (VLIBCFileSystemFlush(kszVexaBootMount) != 0) {
        UPDT_LOG("cannot write %s to disk [%m]", kszVexaBootMount);
        result = -1;
    }
    // The partition is as before the run and on disk: the backup is no longer the only copy of
    // it. A restore that left anything out keeps the list, so that a retry keeps the backup.
    if (result == 0) {
        (void)VEXABootBackupListRemove();
    }
    return result;
}
