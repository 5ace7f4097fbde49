#include "progress.h"
#include "update_run.h"

int UpdtRunRollback(UPDT_RUN_STATE *pState)
{
    (void)pState;
    // The embedded-disk restore, the raw-flash rollback and the removal of the volume's upgrade
    // files arrive with the flash and post-action changes. Nothing can have been written before
    // them, but the answer is "failed" so that no backup is ever removed on a guess.
    UPDT_LOG("UPDTRollBack() fail");
    return -1;
}
