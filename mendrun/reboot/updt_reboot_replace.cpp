#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core.h"
#include "fresh_name.h"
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

// Gives szProgram the symbolic link szFrom is (st its lstat), with the same target, owner and group,
// as "cp -a" does: the link is made under a private name beside the program, on disk before it
// takes the name in one rename(2), and the directory is flushed after. A link has no bytes of its
// own to flush: its target is written out with the directory entry that names it.
bool LinkOver(const char *szFrom, const struct stat &st, const char *szProgram)
{
    char szTarget[4096];
    const ssize_t cch = readlink(szFrom, szTarget, sizeof szTarget);
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof szTarget) {
        return false;
    }
    szTarget[cch] = '\0';
    // Made under a private name beside the program, "<program>.XXXXXX" (symlink(2) refuses a name in
    // use, so another is drawn); no name without the kernel's random bytes.
    const std::string name = UPDTFreshNameTake(
        std::string(szProgram) + ".", UpdtFreshRandom::kKernelOnly,
        [&szTarget](const std::string &candidate) { return symlink(szTarget, candidate.c_str()) == 0; });
    if (name.empty()) {
        return false;
    }
    const std::string dir = VLIBCPathDirPart(szProgram);
    if (lchown(name.c_str(), st.st_uid, st.st_gid) != 0 || VLIBCDirFlush(dir.c_str()) != 0 ||
        rename(name.c_str(), szProgram) != 0) {
        (void)unlink(name.c_str());
        return false;
    }
    return VLIBCDirFlush(dir.c_str()) == 0;
}

// Copies szFrom over szProgram as "cp -a" would give it, but whole or not at all: the program stays
// in place until the whole copy is on disk and renamed over it. A symbolic link is copied as a link
// (where the system's programs are links to one multi-call program, power-off and halt stay links
// to it rather than becoming copies of it, which a small "/sbin" may have no room for); a file as a
// file with the source's mode, owner and group.
bool CopyOver(const char *szFrom, const char *szProgram)
{
    struct stat st;
    if (lstat(szFrom, &st) != 0) {
        return false;
    }
    return S_ISLNK(st.st_mode) ? LinkOver(szFrom, st, szProgram)
                               : VLIBCFileCopyReplace(szFrom, szProgram, &st) == 0;
}

// Copies the program file "mendrun" over szProgram: the file itself, also where the name is a link
// (a link could lead back into the patch directory, which goes once the update is done).
bool CopyFileOver(const char *szFrom, const char *szProgram)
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
    if (!CopyFileOver("mendrun", kszRebootProgram)) {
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
