#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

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
        if (access(szFrom, F_OK) == 0 && UPDTPatchMoveOut(szFrom, szTo) != 0) {
            UPDT_LOG("mv %s to %s/%s fail.", p.szSource, szVolume, p.szTarget);
        }
    }

    std::snprintf(szFrom, sizeof szFrom, "%s/%s", szPatchDir, kszUpdtSasFwTool);
    if (access(szFrom, X_OK) != 0) {
        return;
    }
    std::snprintf(szTo, sizeof szTo, "%s/%s", szVolume, kszUpdtSasFwTool);
    if (access(szTo, F_OK) == 0 && VLIBCExec("/bin/rm", "-rf", "--", szTo) != 0) {
        UPDT_LOG("remove %s fail [%m]", szTo);
    }
    if (UPDTPatchMoveOut(szFrom, szTo) != 0) {
        UPDT_LOG("/bin/mv -f %s %s fail.", szFrom, szTo);
    }
}
