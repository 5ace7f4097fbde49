#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "progress.h"
#include "reboot.h"

namespace {

// A replacement that stopped half-way left some of these files out; they count as removed, so the
// system's program can always be put back.
bool RemoveIfPresent(const char *szPath)
{
    return unlink(szPath) == 0 || errno == ENOENT;
}

} // namespace

int UPDTRebootRestore()
{
    char szSaved[4096];
    snprintf(szSaved, sizeof szSaved, "%s.bak", kszRebootProgram);

    struct stat st;
    if (lstat(szSaved, &st) != 0) {
        UPDT_LOG("backup file does not exist.");
        return -1;
    }
    // Renamed over the replacement in one step: there is a "/sbin/reboot" at every moment, and the
    // replacement stays where it is when the rename fails.
    if (rename(szSaved, kszRebootProgram) != 0) {
        UPDT_LOG("failed to restore reboot binary.");
        return -1;
    }

    // During a network installation power-off and halt were never touched.
    if (access("/initrd", F_OK) != 0) {
        return 0;
    }
    if (!RemoveIfPresent(kszPoweroffProgram)) {
        UPDT_LOG("failed to remove replaced poweroff.");
        return -1;
    }
    if (!RemoveIfPresent(kszHaltProgram)) {
        UPDT_LOG("failed to remove replaced halt.");
        return -1;
    }
    int32_t rc = VLIBCExec("/bin/ln", "-s", "--", kszRebootProgram, kszPoweroffProgram);
    if (rc != 0) {
        UPDT_LOG("failed to restore poweroff.");
        return rc;
    }
    rc = VLIBCExec("/bin/ln", "-s", "--", kszRebootProgram, kszHaltProgram);
    if (rc != 0) {
        UPDT_LOG("failed to restore halt.");
        return rc;
    }
    return 0;
}
