#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

int32_t Move(const char *szFrom, const char *szTo)
{
    if (UPDTPatchMoveOut(szFrom, szTo) != 0) {
        UPDT_LOG("UPDTExecute(/bin/mv -f %s %s) fail.", szFrom, szTo);
        return -1;
    }
    return 0;
}

} // namespace

int32_t UPDTPlaceSystemArchive(const char *szPatchDir, const char *szVolume,
                               const PATCH_VERSION_INFO *pPatchInfo, int32_t fAlways)
{
    // The archive is placed and then checksummed by its name: where another user may rename names
    // on the way to the volume, the list could pin his archive. Nothing is placed there (nor
    // removed by name).
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(szVolume, szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse the volume %s: %s", szVolume, szWhy);
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return kUPDTErrArchive;
    }
    char szArchive[4096];
    char szTarget[4096];
    std::snprintf(szArchive, sizeof szArchive, "%s/hda1.tgz", szPatchDir);

    int32_t ret;
    if (UPDTArchiveDecompressWanted(pPatchInfo, szVolume, fAlways)) {
        std::snprintf(szTarget, sizeof szTarget, "%s/%s", szVolume, kszUpdtVolTar);
        ret = UPDTArchiveDecompress(szPatchDir, szVolume, pPatchInfo->extractsize);
    } else {
        UPDT_LOG("Move hda1.tgz to %s", kszUpdtVolTarGz);
        std::snprintf(szTarget, sizeof szTarget, "%s/%s", szVolume, kszUpdtVolTarGz);
        ret = Move(szArchive, szTarget);
    }
    if (ret == 0) {
        ret = UPDTArchiveChecksumWrite(szTarget, szVolume);
    }
    if (ret != 0) {
        // A moved archive goes back into the patch first: a failed update leaves the patch whole.
        UPDTRemoveUpgradeFiles();
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return kUPDTErrArchive;
    }
    return 0;
}
