#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

bool Exists(const char *szPath)
{
    struct stat st {};
    return lstat(szPath, &st) == 0;
}

} // namespace

void UPDTRemoveUpgradeFiles()
{
    // The payloads and a moved archive have no other copy: the next run of the same patch needs
    // them in the patch directory.
    UPDTPatchMovesUndo();
    char szPath[4096];
    for (const char *szName : {kszUpdtVolTar, kszUpdtVolTarGz, kszUpdtVolIndexdb, kszUpdtVolHdpackImg}) {
        std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtVolume, szName);
        if (Exists(szPath) && !UPDTPatchMovedOut(szPath) && unlink(szPath) != 0) {
            UPDT_LOG("unlink %s fail [%m]", szPath);
        }
    }
    for (const char *szName : {kszUpdtVolPackages, kszUpdtSasFwTool}) {
        std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtVolume, szName);
        if (Exists(szPath) && !UPDTPatchMovedOut(szPath) && UPDTTreeRemove(szPath) != 0) {
            UPDT_LOG("remove %s fail [%m]", szPath);
        }
    }
}
