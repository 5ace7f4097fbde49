#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "progress.h"
#include "reboot.h"

namespace {

// While a program is being replaced, its old file keeps a second name under these, so that a
// replacement that fails later puts it back exactly as it was (a link or a file).
constexpr char kszPoweroffKept[] = "/sbin/poweroff.undo";
constexpr char kszHaltKept[] = "/sbin/halt.undo";

// What the replacement has changed so far. A step that fails puts everything back, newest first.
struct Done {
    const char *szSaved;
    bool rebootSaved = false;
    bool poweroffKept = false;
    bool haltKept = false;
};

// Gives the program szProgram a second name szKept (link(2): the program stays where it is). A name
// left at szKept by a replacement that was cut is the program's own second name, or an old copy
// nobody uses: it goes first.
bool KeepAside(const char *szProgram, const char *szKept)
{
    if (unlink(szKept) != 0 && errno != ENOENT) {
        return false;
    }
    return link(szProgram, szKept) == 0;
}

// Puts the program kept at szKept back at szProgram. A second name of what still stands there only
// goes; anything else is renamed over the program in one step, so there is a program at every
// moment.
void PutBack(const char *szKept, const char *szProgram)
{
    if (UPDTRebootSameFile(szKept, szProgram) ? unlink(szKept) != 0 : rename(szKept, szProgram) != 0) {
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
    (void)UPDTRebootFlushSbin();
}

// Copies szFrom over szProgram as "cp -a" would give it (the source's mode, owner and group), but
// whole or not at all: the program stays in place until the whole copy is on disk and renamed over it.
bool CopyOver(const char *szFrom, const char *szProgram)
{
    struct stat st;
    return stat(szFrom, &st) == 0 && VLIBCFileCopyReplace(szFrom, szProgram, &st) == 0;
}

} // namespace

int UPDTRebootReplace()
{
    char szSaved[4096];
    snprintf(szSaved, sizeof szSaved, "%s.bak", kszRebootProgram);
    Done done{szSaved};

    // The saved copy is a second name of the system's program, made by link(2): "/sbin/reboot"
    // stays the system's program until the whole replacement takes its name. A saved program that
    // is another file is the system's own from an earlier replacement that was never undone:
    // replacing it would lose it for good. One that is the program itself was left by a replacement
    // that was cut, and serves as it is.
    if (link(kszRebootProgram, szSaved) != 0 &&
        !(errno == EEXIST && UPDTRebootSameFile(szSaved, kszRebootProgram))) {
        UPDT_LOG("failed to backup reboot binary.");
        return -1;
    }
    done.rebootSaved = true;

    if (access("/initrd", F_OK) == 0) {
        if (!KeepAside(kszPoweroffProgram, kszPoweroffKept)) {
            UPDT_LOG("failed to remove original poweroff.");
            Undo(done);
            return -1;
        }
        done.poweroffKept = true;
        if (!KeepAside(kszHaltProgram, kszHaltKept)) {
            UPDT_LOG("failed to remove original halt.");
            Undo(done);
            return -1;
        }
        done.haltKept = true;
        // Power-off and halt keep working the system's way while "/sbin/reboot" is ours.
        if (!CopyOver(szSaved, kszPoweroffProgram)) {
            UPDT_LOG("failed to create new poweroff.");
            Undo(done);
            return -1;
        }
        if (!CopyOver(szSaved, kszHaltProgram)) {
            UPDT_LOG("failed to create new halt.");
            Undo(done);
            return -1;
        }
    }

    // "mendrun" names the program file in the caller's working directory (the patch directory).
    if (!CopyOver("mendrun", kszRebootProgram)) {
        UPDT_LOG("failed to create new reboot.");
        Undo(done);
        return -1;
    }

    // The replacement counts once its names are on disk.
    if (UPDTRebootFlushSbin() != 0) {
        Undo(done);
        return -1;
    }
    // The old power-off and halt go, as the system's own program lives on as the saved copy. One
    // left behind (or brought back by a power cut) harms nothing: the next replacement removes it.
    if (done.poweroffKept) {
        (void)unlink(kszPoweroffKept);
    }
    if (done.haltKept) {
        (void)unlink(kszHaltKept);
    }
    return 0;
}
