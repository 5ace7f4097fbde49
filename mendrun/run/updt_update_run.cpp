#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "analyze.h"
#include "boot_partition.h"
#include "core.h"
#include "progress.h"
#include "update_run.h"

namespace {

int PatchFileExists(const char *szName)
{
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, szName);
    return access(szPath, F_OK) == 0;
}

constexpr size_t kcchWhy = 512;

// The patch directory named from the root, without "." names, doubled or trailing '/', and with
// ".." taken back over real directories: "/tmp", "/tmp/", "/tmp/.", "/var/../tmp" and "." in "/tmp"
// are one directory, judged and named alike. From a link or anything else that is not a real
// directory on, the names stay as they are (where ".." leads from there is the kernel's to find).
// Empty when the current directory cannot be named.
std::string AbsoluteName(const char *szDir)
{
    std::string whole;
    if (szDir[0] != '/') {
        char szCwd[PATH_MAX];
        if (getcwd(szCwd, sizeof szCwd) == nullptr) {
            return "";
        }
        whole = szCwd;
        whole += '/';
    }
    whole += szDir;
    std::string name;
    bool fReal = true; // every name so far is a real directory
    std::string_view rest(whole);
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == ".." && fReal) {
            name.resize(name.rfind('/') == std::string::npos ? 0 : name.rfind('/'));
            continue;
        }
        name += '/';
        name += part;
        struct stat st {};
        fReal = fReal && lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return name.empty() ? "/" : name;
}

// Why the opened patch directory `st` is not one to use, empty when it is. Where others may put
// names beside it, only root's own directory that only root may write will do (VLIBCDirStatTrusted);
// elsewhere its owner passed the path walk, and only who else may write it is in question.
std::string RefusedDirReason(const struct stat *st, bool fShared)
{
    char szWhy[VLIBC_TRUST_REASON_SIZE];
    if (st == nullptr || fShared) {
        return VLIBCDirStatTrusted(st) == 1 ? "" : VLIBCDirStatReason(st, szWhy, sizeof szWhy);
    }
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return "";
    }
    struct stat writers = *st;
    writers.st_uid = 0;
    return VLIBCDirStatReason(&writers, szWhy, sizeof szWhy);
}

// The patch's images, payloads, programs and markers ("noflashupdate") are checked and then used by
// name, as root, from the patch directory. A directory others may write is not one to take them
// from, sticky or not: any user could add a marker or an image the patch does not ship. Where
// another user may rename names on the way to it (a directory of his, or one others may write
// without the sticky bit), he could swap a checked program for his own in between. A patch
// directory that lies where others may put names ("upd@te" on a volume that is "/tmp", say) must
// be root's own real directory, opened without following a link: else another user's directory,
// or a link to it, would hand him the update. The directory is judged by its absolute name, so
// every spelling of it gets one answer, and entered through the descriptor that was judged. -1 with
// errno EPERM and szWhy filled ("<directory> (<reason>)") when it is refused; `name` is the name
// it was judged by.
int EnterDir(const char *szDir, std::string &name, char (&szWhy)[kcchWhy])
{
    szWhy[0] = '\0';
    name = AbsoluteName(szDir);
    if (name.empty()) {
        // The walk judges a relative name from the current directory's name, and refuses it, in
        // its own words, where that cannot be had.
        const int e = errno;
        name = szDir;
        errno = VLIBCDirPathRenamableByOthers(szDir, szWhy, sizeof szWhy) == 1 ? EPERM : e;
        return -1;
    }
    const char *szJudged = name.c_str();
    if (VLIBCDirPathRenamableByOthers(szJudged, szWhy, sizeof szWhy) == 1) {
        errno = EPERM;
        return -1;
    }
    const bool fShared = VLIBCFileDirWritableByOthers(szJudged) == 1;
    const int fd = open(szJudged, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (fShared ? O_NOFOLLOW : 0));
    struct stat st {};
    std::string reason;
    if (fd < 0) {
        const int e = errno;
        // O_NOFOLLOW refuses a link: say so, rather than "not a directory".
        if (!fShared || lstat(szJudged, &st) != 0 || !S_ISLNK(st.st_mode)) {
            errno = e;
            return -1;
        }
        reason = RefusedDirReason(&st, fShared);
    } else {
        reason = RefusedDirReason(fstat(fd, &st) == 0 ? &st : nullptr, fShared);
    }
    if (!reason.empty()) {
        std::snprintf(szWhy, sizeof szWhy, "%s (%s)", name.c_str(), reason.c_str());
        if (fd >= 0) {
            close(fd);
        }
        errno = EPERM;
        return -1;
    }
    const int ret = fchdir(fd);
    const int e = errno;
    close(fd);
    errno = e;
    return ret;
}

// Enters the patch directory (3 when it cannot be used), then judges the volume the run places the
// system and the boot partition's backups on: where another user may rename names on its way, the
// archive checksummed by its name could be his, so the run stops before anything is run from the
// patch or placed there, with the code of a volume the system archive cannot be placed on (26).
int32_t EnterPatchDir(const char *szArgv0)
{
    if (UpdtPatchDirFromCommand(szArgv0, gszUpdtVolume, gszUpdtPatchDir) != 0) {
        // A directory too long to name is entered nowhere rather than cut to a parent's path.
        UPDT_LOG("fail to chdir, errno = %d, %s", ENAMETOOLONG, strerror(ENAMETOOLONG));
        return kUpdtErrEnterPatchDir;
    }
    char szWhy[kcchWhy];
    std::string name;
    if (EnterDir(gszUpdtPatchDir, name, szWhy) != 0) {
        const int e = errno;
        if (szWhy[0] != '\0') {
            UPDT_LOG("refuse the patch directory %s: %s", name.c_str(), szWhy);
        }
        UPDT_LOG("fail to chdir, errno = %d, %s", e, strerror(e));
        return kUpdtErrEnterPatchDir;
    }
    // Every later path of the run is built from the absolute directory.
    char szCwd[kcchUpdtPatchDir];
    if (getcwd(szCwd, sizeof szCwd) == nullptr) {
        UPDT_LOG("fail to chdir, errno = %d, %s", errno, strerror(errno));
        return kUpdtErrEnterPatchDir;
    }
    std::memcpy(gszUpdtPatchDir, szCwd, sizeof szCwd);
    if (VLIBCDirPathRenamableByOthers(gszUpdtVolume, szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse the volume %s: %s", gszUpdtVolume, szWhy);
        return kUpdtErrArchive;
    }
    return 0;
}

int32_t Analyze(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt)
{
    if (opt.fSmallUpdate) {
        if (UpdtSmallUpdateCheck() != 0) {
            UPDT_LOG("fail to analyze smallupdate Unique");
            return kUpdtErrUnique;
        }
        return 0;
    }
    if (gfUpdtGroupUpdate) {
        return 0;
    }
    const int32_t code = UPDTAnalyzePatch(gfUpdtNetInstall, &pState->patch);
    if (code != 0) {
        UPDT_LOG("fail to analyze, error = %d, %s", code, strerror(errno));
    }
    return code;
}

// Stage 'A' 10 to 'P' 100: the flash driver's buffer, the boot-loader script, the embedded disk
// and the raw flash.
int32_t Flash(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt, UpdtStopSignalHold *pHold)
{
    UPDT_LOG("==== Start flash update ====");
    UpdtRunFlashSetup();
    UPDTProgressSet('A', 10);
    if (VEXAKernelMtdBuffer(VEXA_MTD_BUFFER_RESERVE) != 0) {
        const int e = errno;
        UPDT_LOG("fail to malloc mtd driver buffer, error = %d, %s", e, strerror(e));
        // A kernel without the call has no such buffer to reserve.
        if (e != ENOSYS) {
            (void)UpdtOwnFileSetKeyValue(kszUpdtMessageFile, "extramsg", kszUpdtRebootMessage, "%s=\"%s\"\n");
            return kUpdtErrFlashBuffer;
        }
    }
    UPDTProgressSet('P', 0);
    pState->stage = 'P';
    int32_t code = UpdtRunBootLoaderScript(pHold);
    if (code == 0 && gfUpdtEmmcBoot) {
        code = UpdtRunEmmcBootPhase(opt, pHold);
    }
    if (code == 0) {
        code = UpdtRunRawFlashPhase(pState, pHold);
        // Nothing of the raw flash is written then, but the boot partition holds the new images:
        // beside the old raw flash and the old system they would not start, and a retry's backup
        // would keep them as the "old" ones. They go back from this run's backup; a group update
        // made none and leaves them.
        if (code != 0 && code != kUpdtErrWriteFlash && gfUpdtEmmcBoot && !gfUpdtGroupUpdate) {
            UpdtRunRestoreEmmcBootImages();
        }
    }
    if (code == 0) {
        UPDTProgressSet('P', 100);
        UPDT_LOG("==== Finish flash update ====");
    }
    return code;
}

// Stage 'C' to the end of a successful run. A group update places nothing on the volume.
int32_t PostActions(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt)
{
    UPDTProgressSet('C', 0);
    pState->stage = 'C';
    if (!gfUpdtGroupUpdate) {
        const int32_t code = UpdtRunPostActions(pState, opt);
        if (code != 0) {
            return code;
        }
    }
    UPDTProgressSet('C', 100);
    UPDT_LOG("==== Finish mendrun post-action ====");
    (void)UpdtRunFinish();
    pState->stage = opt.fFinalStageS ? 'S' : 'R';
    UPDTProgressSet(pState->stage, 0);
    constexpr char kszDone[] =
        "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    UPDT_LOG("%s", kszDone);
    UPDTUpdateLogWrite(kszDone);
    return 0;
}

// The phases from the patch directory to the removal of the backups: the run's code.
int32_t Phases(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt, const char *szArgv0)
{
    int32_t code = EnterPatchDir(szArgv0);
    if (code == 0) {
        code = Analyze(pState, opt);
    }
    if (code != 0) {
        return code;
    }
    UpdtRunUtilityProgram();
    // The stop signals are held while the patch's boot-loader script runs (a stop that came
    // meanwhile ends the run once it is done), and from the first write of the run itself (boot
    // partition or raw flash) until the flash, the boot partition and the volume agree again: the
    // post-actions done, or the rollback returned. The hold ends on every way out of here; a stop taken
    // meanwhile ends the process once the run has reported what became of the update. A stop never starts a
    // rollback: before the raw flash's first write the boot partition's images go back, from it on the run
    // goes forward to its end.
    UpdtStopSignalHold hold;
    if (PatchFileExists("noflashupdate")) {
        UPDT_LOG("==== Skip flash update ====");
        pState->fSkipRollback = 1;
    } else {
        code = Flash(pState, opt, &hold);
        // Only a failed write of the raw flash has anything to roll back; an earlier failure wrote
        // no raw flash, and the boot partition's images went back in the flash phase itself.
        if (code != 0 && code != kUpdtErrWriteFlash) {
            return code;
        }
    }
    if (code == 0) {
        code = PostActions(pState, opt);
    }
    if (code != 0) {
        // Without a backup (group update) or a flash write (noflashupdate) there is nothing to
        // put back.
        if (!pState->fSkipRollback && !gfUpdtGroupUpdate && UpdtRunRollback(pState, &hold) != 0) {
            // "b@ckup" holds the only copy of the old flash: it stays for a later repair.
            return code;
        }
    }
    // Done, or rolled back: the hold ends (a group update has no rollback, and goes forward).
    hold.Release();
    UpdtRemoveFlashBackups();
    // The boot partition's backup is not needed back after a success either: its list goes, so
    // that a later run of the patch backs up the new images afresh. A failed run's restore removed
    // it itself once every file was back; one that left anything out keeps it for a retry.
    if (code == 0 && gfUpdtEmmcBoot) {
        (void)VEXABootBackupListRemove();
    }
    return code;
}

} // namespace

int UPDTUpdateRun(const UPDT_RUN_OPTIONS &opt, const char *szArgv0)
{
    UPDT_RUN_STATE state = {};
    state.stage = 'A';
    state.fdStartDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state.fdStartDir < 0) {
        UPDT_LOG("fail to open current directory. errno=%d, %s", errno, strerror(errno));
        state.code = kUpdtErrOpenStartDir;
        return UpdtRunFailureTail(state);
    }
    state.code = Phases(&state, opt, szArgv0);
    UpdtRunCleanUp(&state);
    int ret = 0;
    if (state.code == 0) {
        UPDTProgressSet(state.stage, 0);
    } else {
        ret = UpdtRunFailureTail(state);
    }
    UpdtStopSignalRedeliver();
    return ret;
}
