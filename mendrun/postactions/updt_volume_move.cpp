#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core.h"
#include "fresh_name.h"
#include "post_actions.h"
#include "private_dir.h"
#include "progress.h"

namespace {

// Gives szFrom the name szTo in one rename(2). A directory never enters what stands at szTo nor
// replaces anything but an empty directory of the run's own (the stand-in that holds a product's
// name while an earlier product goes): rename(2) replaces only an empty one, and anything else
// there refuses a rename that replaces nothing (UPDTRenameNoReplace). A file replaces a file or a
// link there, as "mv -f" does, and a directory there refuses it.
bool RenameInto(const char *szFrom, const char *szTo, bool fDirectory)
{
    if (!fDirectory) {
        return rename(szFrom, szTo) == 0;
    }
    struct stat st {};
    if (lstat(szTo, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        return rename(szFrom, szTo) == 0;
    }
    return UPDTRenameNoReplace(szFrom, szTo);
}

std::string LastName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1); // npos + 1 is 0: no '/', the whole path
}

// Removes the source of a copy that now stands whole at its target: a file by one unlink(2), a
// directory taken from its name first (UPDTTreeOrFileRemove), so that a cut removal never leaves a
// partial tree at the source's name. False when the source is still whole there.
bool RemoveSource(const std::string &from, bool fDirectory)
{
    return fDirectory ? UPDTTreeOrFileRemove(from.c_str()) == 0 : unlink(from.c_str()) == 0;
}

// The move across file systems: a copy under a private name beside the target, written out,
// renamed into place and its name written out; only then is the source removed, unless it is
// kept (fKeepSource: answer 2 once the copy's name is on the disk).
int32_t CopyAcross(const std::string &from, const std::string &to, bool fDirectory,
                   const UpdtBeforeNaming &beforeNaming, bool fKeepSource)
{
    {
        const UpdtPrivateDir stage(VLIBCPathDirPart(to));
        if (!stage.Made()) {
            UPDT_LOG("fail to make a private directory beside %s [%m]", to.c_str());
            return -1;
        }
        const std::string copy = stage.Path() + "/" + LastName(to);
        if (VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_KEEP_CWD, "-a", "--", from.c_str(), copy.c_str(),
                           nullptr) != 0) {
            UPDT_LOG("fail to copy %s to %s", from.c_str(), copy.c_str());
            return -1;
        }
        // The copy's data reaches the disk before its name does: a power cut never leaves a name
        // on an empty or partial copy.
        if (VLIBCFileSystemFlush(stage.Path().c_str()) != 0) {
            UPDT_LOG("fail to write out %s [%m]", copy.c_str());
            return -1;
        }
        // What stands at the name makes way only now, however long the copy took: a cut during
        // the copy leaves it whole there.
        if (beforeNaming) {
            beforeNaming();
        }
        if (!RenameInto(copy.c_str(), to.c_str(), fDirectory)) {
            UPDT_LOG("fail to rename %s to %s [%m]", copy.c_str(), to.c_str());
            return -1;
        }
    }
    // The name is on the disk before the source goes: a power cut then leaves both whole. Until
    // it is, a cut could leave the copy under the private name only, which the next run removes:
    // the source stays, the payload whole in both places.
    if (VLIBCDirFlush(VLIBCPathDirPart(to).c_str()) != 0) {
        UPDT_LOG("fail to write out %s [%m]", to.c_str());
        return 1;
    }
    if (fKeepSource) {
        return 2;
    }
    if (!RemoveSource(from, fDirectory)) {
        UPDT_LOG("fail to remove %s after its copy to %s [%m]", from.c_str(), to.c_str());
        return 2;
    }
    return 0;
}

// What a move or a copy asks first: the source stands (its lstat in *pst), and nobody but root may
// rename names on the way to the target, where what was moved could be swapped for his under the
// name the run goes on to use.
bool MayMove(const char *szFrom, const char *szTo, struct stat *pst)
{
    if (szFrom == nullptr || szTo == nullptr) {
        return false;
    }
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(VLIBCPathDirPart(szTo).c_str(), szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse to move %s to %s: %s", szFrom, szTo, szWhy);
        return false;
    }
    return lstat(szFrom, pst) == 0;
}

// The source (st) and the target's folder lie on different file systems: no rename(2) joins them.
bool Across(const struct stat &st, const char *szTo)
{
    struct stat stDir {};
    return stat(VLIBCPathDirPart(szTo).c_str(), &stDir) == 0 && stDir.st_dev != st.st_dev;
}

} // namespace

int32_t UPDTVolumeMove(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming)
{
    struct stat st {};
    if (!MayMove(szFrom, szTo, &st)) {
        return -1;
    }
    const bool fDirectory = S_ISDIR(st.st_mode);
    if (Across(st, szTo)) {
        return CopyAcross(szFrom, szTo, fDirectory, beforeNaming, false);
    }
    // On one file system one rename(2): the payload is at exactly one of its names at every
    // instant. A link or file another user planted at the target is replaced, a directory planted
    // there refuses the move and the payload stays where it was.
    if (beforeNaming) {
        beforeNaming();
    }
    if (RenameInto(szFrom, szTo, fDirectory)) {
        return 0;
    }
    if (errno != EXDEV) {
        UPDT_LOG("fail to rename %s to %s [%m]", szFrom, szTo);
        return -1;
    }
    // Another mount of the same file system: copied all the same, the name already made way for.
    return CopyAcross(szFrom, szTo, fDirectory, {}, false);
}

int32_t UPDTVolumeCopy(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming)
{
    struct stat st {};
    if (!MayMove(szFrom, szTo, &st) || !Across(st, szTo)) {
        return -1;
    }
    return CopyAcross(szFrom, szTo, S_ISDIR(st.st_mode), beforeNaming, true);
}
