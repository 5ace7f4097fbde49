/*
 * Runs the post-actions on the patch directory with the run's patch info.
 */
#include "post_actions.h"
#include "update_run.h"

int32_t UpdtRunPostActions(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt)
{
    return UPDTPostActions(gszUpdtPatchDir, &pState->patch, &opt);
}
