#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// An earlier update's product at the name goes before the move: a move never enters it, and the
// undo gives back exactly the tree this run moved. Where others may rename names on the way, the
// move is refused (UPDTVolumeMove), and nothing is removed by a name there either.
void RemoveEarlier(const char *szVolume, const char *szTo)
{
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(szVolume, szWhy, sizeof szWhy) == 1) {
        return;
    }
    struct stat st {};
    if (lstat(szTo, &st) == 0 && UPDTTreeRemove(szTo) != 0) {
        UPDT_LOG("remove %s fail [%m]", szTo);
    }
}

} // namespace

void UPDTMovePayloads(const char *szPatchDir, const char *szVolume)
{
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
        if (p.szTarget == kszUpdtVolPackages) {
            RemoveEarlier(szVolume, szTo);
        }
        if (UPDTPatchMoveOut(szFrom, szTo) != 0) {
            UPDT_LOG("mv %s to %s/%s fail.", p.szSource, szVolume, p.szTarget);
        }
    }

    std::snprintf(szFrom, sizeof szFrom, "%s/%s", szPatchDir, kszUpdtSasFwTool);
    if (access(szFrom, X_OK) != 0) {
        return;
    }
    std::snprintf(szTo, sizeof szTo, "%s/%s", szVolume, kszUpdtSasFwTool);
    RemoveEarlier(szVolume, szTo);
    if (UPDTPatchMoveOut(szFrom, szTo) != 0) {
        UPDT_LOG("/bin/mv -f %s %s fail.", szFrom, szTo);
    }
}
