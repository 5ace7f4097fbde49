#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

bool Exists(const char *szPath)
{
    struct stat st {};
    return lstat(szPath, &st) == 0;
}

// The patch unpacked into the volume's root: the product's name is the patch's own payload
// ("sas_fw_upgrade_tool" keeps its name), which is not the volume's to remove. The run works in the
// patch directory, so the patch's payload is the one of the current directory.
bool IsThePatchsOwn(const char *szPath, const char *szName)
{
    for (const UPDT_PAYLOAD &p : kUpdtPayloads) {
        if (std::strcmp(p.szTarget, szName) != 0) {
            continue;
        }
        struct stat stSource {};
        struct stat stTarget {};
        return lstat(p.szSource, &stSource) == 0 && lstat(szPath, &stTarget) == 0 &&
               stSource.st_dev == stTarget.st_dev && stSource.st_ino == stTarget.st_ino;
    }
    return false;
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
        if (Exists(szPath) && !UPDTPatchMovedOut(szPath) && !IsThePatchsOwn(szPath, szName) &&
            unlink(szPath) != 0) {
            UPDT_LOG("unlink %s fail [%m]", szPath);
        }
    }
    for (const char *szName : {kszUpdtVolPackages, kszUpdtSasFwTool}) {
        std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtVolume, szName);
        if (Exists(szPath) && !UPDTPatchMovedOut(szPath) && !IsThePatchsOwn(szPath, szName) &&
            UPDTTreeOrFileRemove(szPath) != 0) {
            UPDT_LOG("remove %s fail [%m]", szPath);
        }
    }
}
