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

// Power-off and halt are not deleted but moved aside under these names until the replacement is
// complete: a replacement that fails later puts them back exactly as they were (links or files).
constexpr char kszPoweroffKept[] = "/sbin/poweroff.undo";
constexpr char kszHaltKept[] = "/sbin/halt.undo";

// What the replacement has changed so far. A step that fails puts everything back, newest first,
// so that a device is never left without its reboot, poweroff or halt program.
struct Done {
    const char *szSaved;
    bool rebootSaved = false;
    bool poweroffKept = false;
    bool haltKept = false;
};

// A rename over the target: a copy the failed step may have left there is replaced in one step.
void PutBack(const char *szKept, const char *szProgram)
{
    if (rename(szKept, szProgram) != 0) {
        UPDT_LOG("failed to put back %s.", szProgram);
    }
}

void Undo(const Done &done)
{
    if (done.haltKept) {
        PutBack(kszHaltKept, kszHaltProgram);
    }
    if (done.poweroffKept) {
        PutBack(kszPoweroffKept, kszPoweroffProgram);
    }
    if (done.rebootSaved) {
        PutBack(done.szSaved, kszRebootProgram);
    }
}

} // namespace

int UPDTRebootReplace()
{
    char szSaved[4096];
    snprintf(szSaved, sizeof szSaved, "%s.bak", kszRebootProgram);
    Done done{szSaved};

    // A saved program already there is the system's own from an earlier replacement that was never
    // undone: moving the current "/sbin/reboot" (a copy of mendrun) over it would lose it for good.
    if (!RenameNoReplace(kszRebootProgram, szSaved)) {
        UPDT_LOG("failed to backup reboot binary.");
        return -1;
    }
    done.rebootSaved = true;

    if (access("/initrd", F_OK) == 0) {
        if (rename(kszPoweroffProgram, kszPoweroffKept) != 0) {
            UPDT_LOG("failed to remove original poweroff.");
            Undo(done);
            return -1;
        }
        done.poweroffKept = true;
        if (rename(kszHaltProgram, kszHaltKept) != 0) {
            UPDT_LOG("failed to remove original halt.");
            Undo(done);
            return -1;
        }
        done.haltKept = true;
        // Power-off and halt keep working the system's way while "/sbin/reboot" is ours.
        int32_t rc = VLIBCExec("/bin/cp", "-af", "--", szSaved, kszPoweroffProgram);
        if (rc != 0) {
            UPDT_LOG("failed to create new poweroff.");
            Undo(done);
            return rc;
        }
        rc = VLIBCExec("/bin/cp", "-af", "--", szSaved, kszHaltProgram);
        if (rc != 0) {
            UPDT_LOG("failed to create new halt.");
            Undo(done);
            return rc;
        }
    }

    // "mendrun" names the program file in the caller's working directory (the patch directory).
    const int32_t rc = VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_KEEP_CWD, "-af", "--", "mendrun",
                                      kszRebootProgram, static_cast<const char *>(nullptr));
    if (rc != 0) {
        UPDT_LOG("failed to create new reboot.");
        Undo(done);
        return rc;
    }

    // The replacement is in place: the old power-off and halt go, as the system's own program lives
    // on as the saved copy. One left behind harms nothing: the next replacement moves over it.
    if (done.poweroffKept) {
        (void)unlink(kszPoweroffKept);
    }
    if (done.haltKept) {
        (void)unlink(kszHaltKept);
    }
    return 0;
}
