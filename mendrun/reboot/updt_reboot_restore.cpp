#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "progress.h"
#include "reboot.h"

namespace {

// Makes szProgram a link to "/sbin/reboot": the link is made under a temporary name beside it and
// renamed over the program in one step, so the replacement's copy stays usable until the link
// takes its place, and a link that cannot be made leaves it there. A missing program counts as
// removed. 0; -1 when the old one cannot be replaced (szRemoveMessage); the link's exit status
// when it fails (szLinkMessage).
int32_t RelinkToReboot(const char *szProgram, const char *szRemoveMessage, const char *szLinkMessage)
{
    char szNew[4096];
    snprintf(szNew, sizeof szNew, "%s.new", szProgram);
    // One left by an interrupted restore would make the link fail.
    if (unlink(szNew) != 0 && errno != ENOENT) {
        UPDT_LOG("%s", szRemoveMessage);
        return -1;
    }
    const int32_t rc = VLIBCExec("/bin/ln", "-s", "--", kszRebootProgram, szNew);
    if (rc != 0) {
        UPDT_LOG("%s", szLinkMessage);
        (void)unlink(szNew);
        return rc;
    }
    if (rename(szNew, szProgram) != 0) {
        UPDT_LOG("%s", szRemoveMessage);
        (void)unlink(szNew);
        return -1;
    }
    return 0;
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
    // replacement stays where it is when the rename fails. A saved copy that is only a second name
    // of "/sbin/reboot" (a replacement cut before its copy took the name) goes: the rename would
    // leave it, and the system's program is already in place.
    if (UPDTRebootSameFile(szSaved, kszRebootProgram) ? unlink(szSaved) != 0
                                                      : rename(szSaved, kszRebootProgram) != 0) {
        UPDT_LOG("failed to restore reboot binary.");
        return -1;
    }

    // During a network installation power-off and halt were never touched.
    int32_t rc = 0;
    if (access("/initrd", F_OK) == 0) {
        rc = RelinkToReboot(kszPoweroffProgram, "failed to remove replaced poweroff.",
                            "failed to restore poweroff.");
        if (rc == 0) {
            rc = RelinkToReboot(kszHaltProgram, "failed to remove replaced halt.", "failed to restore halt.");
        }
    }
    // What was put back is on disk before the answer, whatever it is.
    if (UPDTRebootFlushSbin() != 0 && rc == 0) {
        rc = -1;
    }
    return rc;
}
