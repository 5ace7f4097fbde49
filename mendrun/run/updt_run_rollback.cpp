#include "patch_info.h"
#include "post_actions.h"
#include "progress.h"
#include "settings.h"
#include "update_run.h"

int UpdtRunRollback(UPDT_RUN_STATE *pState, UpdtStopSignalHold *pHold)
{
    // Already held since the first write; the restore of the boot partition is a write too.
    pHold->Hold();
    if (gfUpdtEmmcBoot) {
        UpdtRunRestoreEmmcBootImages();
    }
    int ret = 0;
    if (UPDTRollBack(pState->pFisDir, pState->cFisDir) < 0) {
        UPDT_LOG("UPDTRollBack() fail");
        ret = -1;
    }
    // The volume's files go under the hold too: new files beside the old images would have the
    // next start place a system its boot images do not belong with.
    UPDTRemoveUpgradeFiles();
    pHold->Release();
    return ret;
}
