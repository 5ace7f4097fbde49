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

// A stop came since the hold began, outside a group update: the install counts as failed and the
// old images are put back (under the hold). 1 then, else 0.
int StopAsked(const UpdtStopSignalHold *pHold)
{
    if (gfUpdtGroupUpdate || pHold->Pending() == 0) {
        return 0;
    }
    UPDT_LOG("failed to install images");
    RestoreUnlessGroupUpdate();
    return 1;
}

int32_t Fail(int32_t code)
{
    (void)UPDTUnmount(kszVexaBootMount);
    return code;
}

} // namespace

int32_t UpdtRunEmmcBootPhase(const UPDT_RUN_OPTIONS &opt, UpdtStopSignalHold *pHold)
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
    // From the first copy into the partition on, a stop waits until the partition, the raw flash
    // and the volume agree again, as for the raw flash: a kernel cut in half, or new images beside
    // an old list, would leave a device that does not start.
    pHold->Hold();
    if (VEXABootInstallPatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo, opt.fSmallUpdate) != 0) {
        UPDT_LOG("failed to install images");
        RestoreUnlessGroupUpdate();
        return Fail(kUpdtErrInstall);
    }
    // A run asked to stop during the install does not go on to the raw flash: the old images go
    // back as after a failed install. A group update has nothing to put back and goes forward.
    if (StopAsked(pHold)) {
        return Fail(kUpdtErrInstall);
    }
    UPDTProgressSet('P', 40);
    if (VEXABootVerifyPatch(kszVexaBootMount) != 0) {
        UPDT_LOG("failed to verify images");
        RestoreUnlessGroupUpdate();
        return Fail(kUpdtErrVerify);
    }
    if (StopAsked(pHold)) {
        return Fail(kUpdtErrInstall);
    }
    UPDTProgressSet('P', 50);
    (void)UPDTUnmount(kszVexaBootMount);
    return 0;
}
