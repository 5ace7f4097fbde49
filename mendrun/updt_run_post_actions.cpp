#include "progress.h"
#include "update_run.h"

int32_t UpdtRunPostActions(UPDT_RUN_STATE *pState, const UPDT_RUN_OPTIONS &opt)
{
    (void)pState;
    (void)opt;
    // The system-migration copy and the placing of the system archive and its payloads on the
    // volume arrive with their own change; until then a run that needs them fails visibly rather
    // than reporting an update whose archive never reached the volume.
    UPDT_LOG("post-actions are not part of this mendrun");
    return kUpdtErrArchive;
}
