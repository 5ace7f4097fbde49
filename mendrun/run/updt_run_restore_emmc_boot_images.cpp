#include "boot_partition.h"
#include "execute.h"
#include "patch_info.h"
#include "settings.h"
#include "update_run.h"

void UpdtRunRestoreEmmcBootImages()
{
    // The embedded disk's step unmounted its boot partition when it finished: mount it again to put
    // the old images back. Without the mount the restore would only fill the bare mount point, so
    // it is left out then; its outcome does not change the run's.
    if (UpdtMountBootPartition() != 0) {
        return;
    }
    (void)VEXABootRestorePatch(gUpdtEmmcPatchInfo, gcUpdtEmmcPatchInfo);
    (void)UPDTUnmount(kszVexaBootMount);
}
