/*
 * Ends a failed run: clears the upgrade reason, writes the error code to both logs, sets the
 * stage's progress to its negative and returns it.
 */
#include <cstdio>

#include "progress.h"
#include "update_run.h"

int UpdtRunFailureTail(const UPDT_RUN_STATE &state)
{
    UpdtResetUpgradeReason();
    char szMsg[128];
    std::snprintf(szMsg, sizeof szMsg, "Failed to accomplish the update! (errno = %d)", state.code);
    UPDT_LOG("%s", szMsg);
    UPDTUpdateLogWrite(szMsg);
    UPDTProgressSet(state.stage, -state.code);
    return state.code;
}
