/*
 * Runs the post-actions after the flash: a migration copy of the system, then, for a full update,
 * placing "hda1.tgz" on the volume when present and moving the payloads there. Returns 0 or the
 * failing step's code.
 */
#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

int32_t UPDTPostActions(const char *szPatchDir, const PATCH_VERSION_INFO *pPatchInfo,
                        const UPDT_RUN_OPTIONS *pOpt)
{
    // A small update skips the copy unless migration is forced; a port node never copies.
    if ((!pOpt->fSmallUpdate || pOpt->fForceMigration) && !VLIBCConfIsPortnode()) {
        // Elsewhere the copy only helps a later migration; a dual-head peer depends on it.
        if (UPDTSystemMigrationCopy() != 0 && VLIBCConfSupportDualHead()) {
            UPDT_LOG("Failed to backup image");
            return kUPDTErrMigration;
        }
    }
    if (pOpt->fSmallUpdate) {
        return 0;
    }
    char szArchive[4096];
    std::snprintf(szArchive, sizeof szArchive, "%s/hda1.tgz", szPatchDir);
    if (access(szArchive, F_OK) == 0) {
        const int32_t ret =
            UPDTPlaceSystemArchive(szPatchDir, gszUpdtVolume, pPatchInfo, pOpt->fAlwaysDecompress);
        if (ret != 0) {
            return ret;
        }
    }
    UPDTProgressSet('C', 70);
    UPDTMovePayloads(szPatchDir, gszUpdtVolume);
    return 0;
}
