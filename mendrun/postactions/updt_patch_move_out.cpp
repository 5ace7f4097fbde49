#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "patch_dir.h"
#include "post_actions.h"
#include "progress.h"
#include "settings.h"

namespace {

struct MovedOut {
    std::string from;       // in the patch directory
    std::string to;         // on the volume
    bool fReported = false; // "could not go back" was said
};

// What this run moved out of the patch directory and has not moved back yet.
std::vector<MovedOut> &Moved()
{
    static std::vector<MovedOut> moved;
    return moved;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool Noted(const std::string &to)
{
    for (const MovedOut &m : Moved()) {
        if (m.to == to) {
            return true;
        }
    }
    return false;
}

// What a cut run of this same patch moved to the volume and the patch no longer holds: its only
// copy is on the volume, so it goes back like the run's own moves. Only what the record vouches
// for is taken: another update's product or another user's file at the name is none of the patch's.
void NoteEarlierRunsMoves()
{
    if (gszUpdtPatchDir[0] == '\0') {
        return;
    }
    for (const UPDT_PAYLOAD &p : kUpdtPayloads) {
        const std::string from = std::string(gszUpdtPatchDir) + "/" + p.szSource;
        const std::string to = std::string(gszUpdtVolume) + "/" + p.szTarget;
        if (!Noted(to) && !Exists(from) && UPDTPatchMoveRecorded(gszUpdtPatchDir, p.szSource, to.c_str())) {
            Moved().push_back({from, to});
        }
    }
}

} // namespace

int32_t UPDTPatchMoveOut(const char *szFrom, const char *szTo, const UpdtBeforeNaming &beforeNaming)
{
    const std::string from(szFrom);
    const std::string dir = VLIBCPathDirPart(from);
    // Noted before the move: a run cut after it still tells the next one what went where. Without
    // the note nothing leaves the patch: a cut run's payload that no record claims would be taken
    // for another update's file and removed, its only copy. A copy to another file system whose
    // source stays needs no note: whole in both places, it is the patch's still.
    if (UPDTPatchMoveRecord(dir.c_str(), from.substr(from.rfind('/') + 1).c_str(), szTo) != 0) {
        return UPDTVolumeCopy(szFrom, szTo, beforeNaming) > 0 ? 0 : -1;
    }
    const int32_t ret = UPDTVolumeMove(szFrom, szTo, beforeNaming);
    if (ret < 0) {
        return -1;
    }
    // Copied but still whole in the patch too (1 or 2): nothing of the patch to give back.
    if (ret == 0) {
        Moved().push_back({szFrom, szTo});
    }
    return 0;
}

void UPDTPatchMovesUndo()
{
    NoteEarlierRunsMoves();
    std::vector<MovedOut> &moved = Moved();
    for (auto it = moved.begin(); it != moved.end();) {
        // Moved back, or copied back with its name on the disk and the volume's copy left where it
        // could not be removed: either way the patch holds it whole again.
        const int32_t ret = UPDTVolumeMove(it->to.c_str(), it->from.c_str());
        if (ret == 0 || ret == 2) {
            it = moved.erase(it);
            continue;
        }
        // Not moved back, or copied back without the patch's name written out: the volume's copy,
        // whose name is on the disk, stays where it is, noted, rather than go with the upgrade
        // files. Said once, also where the operator reads.
        if (!it->fReported) {
            char szText[8400];
            std::snprintf(szText, sizeof szText, "fail to move %s back to %s: it stays where it is",
                          it->to.c_str(), it->from.c_str());
            UPDT_LOG("%s", szText);
            UPDTUpdateLogWrite(szText);
            it->fReported = true;
        }
        ++it;
    }
}

void UPDTPatchMovesForget()
{
    Moved().clear();
}

int32_t UPDTPatchMovedOut(const char *szTo)
{
    return Noted(szTo) ? 1 : 0;
}
