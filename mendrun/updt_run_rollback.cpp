#include "patch_info.h"
#include "post_actions.h"
#include "progress.h"
#include "update_run.h"

int UpdtRunRollback(UPDT_RUN_STATE *pState)
{
    // The embedded disk's boot images are put back by its back-end, which arrives with its own
    // change; until then an embedded-disk model stops in its flash phase before anything here
    // could have been written.
    int ret = 0;
    if (UPDTRollBack(pState->pFisDir, pState->cFisDir) < 0) {
        UPDT_LOG("UPDTRollBack() fail");
        ret = -1;
    }
    UPDTRemoveUpgradeFiles();
    return ret;
}
