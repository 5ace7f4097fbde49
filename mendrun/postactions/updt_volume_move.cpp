#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core.h"
#include "post_actions.h"
#include "private_dir.h"
#include "progress.h"

namespace {

// Gives szFrom the name szTo in one rename(2). A directory never enters what stands at szTo nor
// replaces anything but an empty directory of the run's own (the stand-in that holds a product's
// name while an earlier product goes): rename(2) replaces only an empty one. Kernels or file
// systems without the no-replace flag get the test and the rename as two steps. A file replaces a
// file or a link there, as "mv -f" does, and a directory there refuses it.
bool RenameInto(const char *szFrom, const char *szTo, bool fDirectory)
{
    if (!fDirectory) {
        return rename(szFrom, szTo) == 0;
    }
    struct stat st {};
    if (lstat(szTo, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        return rename(szFrom, szTo) == 0;
    }
    if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
    if (lstat(szTo, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(szFrom, szTo) == 0;
}

std::string LastName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1); // npos + 1 is 0: no '/', the whole path
}

// Removes the source of a copy that now stands whole at its target: a file by one unlink(2), a
// directory taken from its name first (UPDTTreeRemove), so that a cut removal never leaves a
// partial tree at the source's name. False when the source is still whole there.
bool RemoveSource(const std::string &from, bool fDirectory)
{
    return fDirectory ? UPDTTreeRemove(from.c_str()) == 0 : unlink(from.c_str()) == 0;
}

// The move across file systems: a copy under a private name beside the target, written out,
// renamed into place and its name written out; only then is the source removed.
int32_t CopyThenRemove(const std::string &from, const std::string &to, bool fDirectory)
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
    if (!RemoveSource(from, fDirectory)) {
        UPDT_LOG("fail to remove %s after its copy to %s [%m]", from.c_str(), to.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int32_t UPDTVolumeMove(const char *szFrom, const char *szTo)
{
    if (szFrom == nullptr || szTo == nullptr) {
        return -1;
    }
    const std::string from(szFrom);
    const std::string to(szTo);
    // Where another user may rename names on the way to the target, what was moved could be
    // swapped for his under the name the run goes on to use: nothing is moved there.
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(VLIBCPathDirPart(to).c_str(), szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse to move %s to %s: %s", szFrom, szTo, szWhy);
        return -1;
    }
    struct stat st {};
    if (lstat(szFrom, &st) != 0) {
        return -1;
    }
    const bool fDirectory = S_ISDIR(st.st_mode);
    // On one file system one rename(2): the payload is at exactly one of its names at every
    // instant. A link or file another user planted at the target is replaced, a directory planted
    // there refuses the move and the payload stays where it was.
    if (RenameInto(szFrom, szTo, fDirectory)) {
        return 0;
    }
    if (errno != EXDEV) {
        UPDT_LOG("fail to rename %s to %s [%m]", szFrom, szTo);
        return -1;
    }
    return CopyThenRemove(from, to, fDirectory);
}
