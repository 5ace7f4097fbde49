#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "progress.h"
#include "reboot.h"

namespace {

// Renames szFrom to szTo unless szTo exists. Kernels before renameat2 (and file systems without
// its no-replace flag) get the test and the rename as two steps.
bool RenameNoReplace(const char *szFrom, const char *szTo)
{
    if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
    struct stat st;
    if (lstat(szTo, &st) == 0) {
        return false;
    }
    return rename(szFrom, szTo) == 0;
}

} // namespace

int UPDTRebootReplace()
{
    char szSaved[4096];
    snprintf(szSaved, sizeof szSaved, "%s.bak", kszRebootProgram);

    // A saved program already there is the system's own from an earlier replacement that was never
    // undone: moving the current "/sbin/reboot" (a copy of mendrun) over it would lose it for good.
    if (!RenameNoReplace(kszRebootProgram, szSaved)) {
        UPDT_LOG("failed to backup reboot binary.");
        return -1;
    }

    if (access("/initrd", F_OK) == 0) {
        if (unlink(kszPoweroffProgram) != 0) {
            UPDT_LOG("failed to remove original poweroff.");
            return -1;
        }
        if (unlink(kszHaltProgram) != 0) {
            UPDT_LOG("failed to remove original halt.");
            return -1;
        }
        // Power-off and halt keep working the system's way while "/sbin/reboot" is ours.
        int32_t rc = VLIBCExec("/bin/cp", "-af", "--", szSaved, kszPoweroffProgram);
        if (rc != 0) {
            UPDT_LOG("failed to create new poweroff.");
            return rc;
        }
        rc = VLIBCExec("/bin/cp", "-af", "--", szSaved, kszHaltProgram);
        if (rc != 0) {
            UPDT_LOG("failed to create new halt.");
            return rc;
        }
    }

    // "mendrun" names the program file in the caller's working directory (the patch directory).
    const int32_t rc = VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_KEEP_CWD, "-af", "--", "mendrun",
                                      kszRebootProgram, static_cast<const char *>(nullptr));
    if (rc != 0) {
        UPDT_LOG("failed to create new reboot.");
        return rc;
    }
    return 0;
}
