#include "boot_partition.h"
#include "execute.h"
#include "patch_info.h"
#include "progress.h"
#include "settings.h"
#include "update_run.h"

namespace {

// Puts the backed-up images back, unless a group update made no backup: the restore would then
// remove every installed image it finds no backup for.
void RestoreUnlessGroupUpdate()
{
    if (!gfUpdtGroupUpdate) {
        (void)VEXABootRestorePatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo);
    }
}

int32_t Fail(int32_t code)
{
    (void)UPDTUnmount(kszVexaBootMount);
    return code;
}

} // namespace

int32_t UpdtRunEmmcBootPhase(const UPDT_RUN_OPTIONS &opt)
{
    // Writing into an unmounted boot partition would write into the bare mount point: a boot
    // partition that cannot be mounted fails the flash phase.
    if (UpdtMountBootPartition() != 0) {
        return kUpdtErrInitPatch;
    }
    UPDTProgressSet('P', 10);
    if (VEXABootInitPatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo) < 0) {
        UPDT_LOG("Fail to initialize patch info");
        return Fail(kUpdtErrInitPatch);
    }
    UPDTProgressSet('P', 20);
    // A group update keeps no backup of the boot images.
    if (!gfUpdtGroupUpdate && VEXABootBackupPatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo) < 0) {
        UPDT_LOG("failed to backup images");
        return Fail(kUpdtErrBackup);
    }
    UPDTProgressSet('P', 30);
    if (VEXABootInstallPatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo, opt.fSmallUpdate) != 0) {
        UPDT_LOG("failed to install images");
        RestoreUnlessGroupUpdate();
        return Fail(kUpdtErrInstall);
    }
    UPDTProgressSet('P', 40);
    if (VEXABootVerifyPatch(kszVexaBootMount) != 0) {
        UPDT_LOG("failed to verify images");
        RestoreUnlessGroupUpdate();
        return Fail(kUpdtErrVerify);
    }
    UPDTProgressSet('P', 50);
    (void)UPDTUnmount(kszVexaBootMount);
    return 0;
}
