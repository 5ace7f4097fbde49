#include "execute.h"
#include "progress.h"
#include "update_run.h"

int32_t UpdtRunEmmcBootPhase(UPDT_RUN_STATE *pState)
{
    (void)pState;
    // Writing into an unmounted boot partition would write into the bare mount point: a boot
    // partition that cannot be mounted fails the flash phase.
    if (UpdtMountBootPartition() != 0) {
        return kUpdtErrInitPatch;
    }
    UPDTProgressSet('P', 10);
    // The embedded-disk back-end (initialise, back up, install, verify, restore the boot images)
    // arrives with its own change; until then an embedded-disk model cannot be flashed and the
    // run fails here instead of pretending the boot partition was written.
    UPDT_LOG("Fail to initialize patch info");
    UPDT_LOG("embedded-disk boot back-end is not part of this mendrun");
    (void)UPDTUnmount("/tmp/bootmnt");
    return kUpdtErrInitPatch;
}
