#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core.h"
#include "post_actions.h"
#include "progress.h"
#include "take_aside.h"

namespace {

// What stands at a product's name is owned by root (its owner only: a run of the update, root,
// made it, so no other user chose what it holds or may take it back).
bool OwnedByRoot(const struct stat &st)
{
    return st.st_uid == 0;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An empty stand-in of the payload's kind under a private name in `dir`: a directory (mkdtemp) or a
// file (mkostemp), root's own, nobody else able to put a name into it. "" when none can be made
// (no inode left).
std::string MakeStandIn(const std::string &dir, bool fDirectory)
{
    std::string path = dir + "/" + kszUpdtPrivatePrefix + "XXXXXX";
    if (fDirectory) {
        return mkdtemp(path.data()) != nullptr ? path : std::string();
    }
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    close(fd);
    return path;
}

void RemoveStandIn(const std::string &path, const struct stat &st)
{
    if ((S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
        UPDT_LOG("remove %s fail [%m]", path.c_str());
    }
}

// An earlier product taken from a product's name: its private name ("" when it could not be taken)
// and the empty stand-in that holds the name meanwhile, if one does.
struct TakenAside {
    std::string aside;
    bool fStandIn = false;
    struct stat standIn {};
};

// Takes an earlier product of root's from the product's name `to` without leaving the name free:
// one exchange (renameat2 RENAME_EXCHANGE) puts an empty stand-in of the payload's kind at the name
// and the earlier product under the stand-in's private name, so that the payload's own rename
// replaces the stand-in. Exchanged with the payload itself, the earlier product would stand at the
// payload's name in the patch, where a cut leaves it for the next run to move out as this patch's.
TakenAside TakeEarlier(const std::string &to, bool fDirectory)
{
    TakenAside taken;
    const std::string standIn = MakeStandIn(VLIBCPathDirPart(to), fDirectory);
    if (!standIn.empty()) {
        if (renameat2(AT_FDCWD, standIn.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            taken.aside = standIn;
            taken.fStandIn = lstat(to.c_str(), &taken.standIn) == 0;
            return taken;
        }
        struct stat st {};
        if (lstat(standIn.c_str(), &st) == 0) {
            RemoveStandIn(standIn, st);
        }
    }
    // No stand-in (no inode left for it, or a file system without the exchange): the earlier
    // product goes to a private name by a rename, which needs no inode, and the name is free until
    // the payload takes it. What another user puts there meanwhile fails the step.
    taken.aside = UpdtTakeAside(to);
    if (taken.aside.empty()) {
        UPDT_LOG("remove %s fail [%m]", to.c_str());
    }
    return taken;
}

// Once the payload's move is over: a stand-in the move did not replace goes (a failed move leaves
// the name free, as the earlier product's removal always did), and so does the earlier product from
// its private name (a cut leaves it there for the next run).
void RemoveTaken(const std::string &to, const TakenAside &taken)
{
    struct stat st {};
    if (taken.fStandIn && lstat(to.c_str(), &st) == 0 && SameFile(st, taken.standIn)) {
        RemoveStandIn(to, st);
    }
    if (!taken.aside.empty() && VLIBCExec("/bin/rm", "-rf", "--", taken.aside.c_str()) != 0) {
        UPDT_LOG("remove %s fail [%m]", taken.aside.c_str());
    }
}

// Refuses the product's name where another user's name stands at it and no rename(2) of the
// payload replaces it (a directory at it, or the payload a directory): left to him, the next start
// would take his for the product. Where only root may put names beside it, whatever stands there
// an update put there, whatever its owner (a rename keeps the one a patch's unpacking gave it): an
// earlier product, replaced as any.
bool HeldByAnother(const std::string &from, const std::string &to, const struct stat &stTo, bool fDirectory)
{
    if (VLIBCFileDirWritableByOthers(to.c_str()) != 1 || OwnedByRoot(stTo) ||
        (!fDirectory && !S_ISDIR(stTo.st_mode))) {
        return false;
    }
    UPDT_LOG("refuse to move %s to %s: uid %u put it there", from.c_str(), to.c_str(),
             static_cast<unsigned>(stTo.st_uid));
    return true;
}

enum class Placed { kDone, kFailed, kRefused };

// Moves one payload to its product's name. fEarlierGoes: an earlier product at the name is taken
// from it (the packages and the firmware tool). fNamesJudged: the volume is one where a name
// checked stays what was checked (others cannot rename names on the way).
Placed Place(const std::string &from, const std::string &to, bool fEarlierGoes, bool fNamesJudged)
{
    struct stat stFrom {};
    struct stat stTo {};
    if (lstat(from.c_str(), &stFrom) != 0) {
        return Placed::kFailed;
    }
    const bool fStands = lstat(to.c_str(), &stTo) == 0;
    // The patch unpacked into the volume's root: the payload already stands at its name there, and
    // removing the "older copy" would remove the payload itself.
    if (fStands && SameFile(stFrom, stTo)) {
        return Placed::kDone;
    }
    const bool fDirectory = S_ISDIR(stFrom.st_mode);
    if (fNamesJudged && fStands && HeldByAnother(from, to, stTo, fDirectory)) {
        return Placed::kRefused;
    }
    // An earlier product makes way only just before the payload takes its name: a copy from another
    // file system, however long, is made while the earlier product still stands whole at it.
    const bool fEarlier = fNamesJudged && fStands && fEarlierGoes;
    std::optional<TakenAside> taken;
    UpdtBeforeNaming takeEarlier;
    if (fEarlier) {
        takeEarlier = [&taken, &to, fDirectory] { taken = TakeEarlier(to, fDirectory); };
    }
    const bool fMoved = UPDTPatchMoveOut(from.c_str(), to.c_str(), takeEarlier) == 0;
    if (taken) {
        RemoveTaken(to, *taken);
    } else if (fEarlier && UPDTTreeOrFileRemove(to.c_str()) != 0) {
        // The move failed before it came to the name: the earlier product goes all the same.
        UPDT_LOG("remove %s fail [%m]", to.c_str());
    }
    if (fMoved) {
        return Placed::kDone;
    }
    // Planted while the name was free: his stands where the product goes.
    if (fNamesJudged && lstat(to.c_str(), &stTo) == 0 && HeldByAnother(from, to, stTo, fDirectory)) {
        return Placed::kRefused;
    }
    return Placed::kFailed;
}

} // namespace

int32_t UPDTMovePayloads(const char *szPatchDir, const char *szVolume)
{
    // Where others may rename names on the way, every move is refused (UPDTVolumeMove) and nothing
    // is judged or removed by a name there either.
    char szWhy[512];
    const bool fNamesJudged = VLIBCDirPathRenamableByOthers(szVolume, szWhy, sizeof szWhy) != 1;
    char szFrom[4096];
    char szTo[4096];
    struct Payload {
        const char *szSource;
        const char *szTarget;
    };
    for (const Payload &p :
         {Payload{"packages", kszUpdtVolPackages}, Payload{"indexdb.txz", kszUpdtVolIndexdb},
          Payload{"vexahdpack_img.txz", kszUpdtVolHdpackImg}}) {
        std::snprintf(szFrom, sizeof szFrom, "%s/%s", szPatchDir, p.szSource);
        std::snprintf(szTo, sizeof szTo, "%s/%s", szVolume, p.szTarget);
        if (access(szFrom, F_OK) != 0) {
            continue;
        }
        const Placed placed = Place(szFrom, szTo, p.szTarget == kszUpdtVolPackages, fNamesJudged);
        if (placed == Placed::kRefused) {
            return -1;
        }
        if (placed == Placed::kFailed) {
            UPDT_LOG("mv %s to %s/%s fail.", p.szSource, szVolume, p.szTarget);
        }
    }

    std::snprintf(szFrom, sizeof szFrom, "%s/%s", szPatchDir, kszUpdtSasFwTool);
    if (access(szFrom, X_OK) != 0) {
        return 0;
    }
    std::snprintf(szTo, sizeof szTo, "%s/%s", szVolume, kszUpdtSasFwTool);
    const Placed placed = Place(szFrom, szTo, true, fNamesJudged);
    if (placed == Placed::kRefused) {
        return -1;
    }
    if (placed == Placed::kFailed) {
        UPDT_LOG("/bin/mv -f %s %s fail.", szFrom, szTo);
    }
    return 0;
}
