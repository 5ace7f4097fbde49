#include "post_actions.h"
#include "progress.h"
#include "update_run.h"

int32_t UpdtRunPostActions(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt,
                           const UpdtFlashSignalHold &hold)
{
    const int32_t code = UPDTPostActions(gszUpdtPatchDir, &pState->patch, &opt);
    if (code != 0) {
        return code;
    }
    // A stop that came meanwhile (a shutdown on its way, say) would leave new boot images beside
    // a system that was never checked to be complete: the phase fails as a failed archive does.
    // Its children, when the stop reached them too, failed their own steps already.
    if (const int iSignal = hold.Pending(); iSignal != 0) {
        UPDT_LOG("stop signal %d during the post-actions", iSignal);
        UPDTRemoveUpgradeFiles();
        return kUPDTErrArchive;
    }
    return 0;
}
