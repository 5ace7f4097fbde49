#include "patch_info.h"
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
    // The removal of what the post-actions placed on the volume arrives with them; until then
    // nothing is ever placed there.
    return ret;
}
