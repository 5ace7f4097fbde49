#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// Writes out everything the phase placed on the volume (the archive, its checksum line, the moved
// payloads and the directory entries that name them): the run reports success only after this,
// so a power cut after it cannot leave an empty archive, no list, or payloads under their old
// names. 0, or -1 (logged).
int32_t SyncVolume(const char *szVolume)
{
    if (VLIBCFileSystemFlush(szVolume) != 0) {
        UPDT_LOG("Failed to sync %s [%m]", szVolume);
        return -1;
    }
    return 0;
}

// A run cut between the archive's move and its checksum line left this patch's archive on the
// volume without its line (or with an earlier update's): the line is written for it, so the
// archive and the line agree. 0, or 26 after the undo (the archive goes back into the patch).
int32_t ChecksumMovedArchive(const char *szPatchDir)
{
    char szTarget[4096];
    std::snprintf(szTarget, sizeof szTarget, "%s/%s", gszUpdtVolume, kszUpdtVolTarGz);
    if (!UPDTPatchMoveRecorded(szPatchDir, "hda1.tgz", szTarget)) {
        return 0;
    }
    // As for an archive placed now: no line pins a name others may swap on the way.
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(gszUpdtVolume, szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse the volume %s: %s", gszUpdtVolume, szWhy);
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return kUPDTErrArchive;
    }
    if (UPDTArchiveChecksumWrite(szTarget, gszUpdtVolume) != 0) {
        UPDTRemoveUpgradeFiles();
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return kUPDTErrArchive;
    }
    return 0;
}

} // namespace

int32_t UPDTPostActions(const char *szPatchDir, const PATCH_VERSION_INFO *pPatchInfo,
                        const UPDT_RUN_OPTIONS *pOpt)
{
    // What an earlier run of this process moved is no business of this one's undo.
    UPDTPatchMovesForget();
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
    // What a cut run left under private names is no payload: only copies, or a source's remains.
    UPDTPrivateNamesRemove(szPatchDir);
    UPDTPrivateNamesRemove(gszUpdtVolume);
    char szArchive[4096];
    std::snprintf(szArchive, sizeof szArchive, "%s/hda1.tgz", szPatchDir);
    const int32_t ret =
        access(szArchive, F_OK) == 0
            ? UPDTPlaceSystemArchive(szPatchDir, gszUpdtVolume, pPatchInfo, pOpt->fAlwaysDecompress)
            : ChecksumMovedArchive(szPatchDir);
    if (ret != 0) {
        return ret;
    }
    UPDTProgressSet('C', 70);
    if (UPDTMovePayloads(szPatchDir, gszUpdtVolume) != 0) {
        // Another user's name holds a product's place: the update is undone rather than have the
        // next start take his for the product.
        UPDTRemoveUpgradeFiles();
        UPDT_LOG("Fail to move/extract hda1 and packages!!");
        return kUPDTErrArchive;
    }
    if (SyncVolume(gszUpdtVolume) != 0) {
        // What may not have reached the disk is not left for the next start to pick up.
        UPDTRemoveUpgradeFiles();
        return kUPDTErrArchive;
    }
    // The record of moves stays: a later run of this patch that fails (before the reboot, or a
    // retry of a run cut after this point) finds the payloads only on the volume, and must put
    // them back into the patch.
    return 0;
}
