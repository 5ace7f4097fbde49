#include "hook.h"
#include "progress.h"

int UPDTHookRowsRun(const UPDT_HOOK_INFO *pTable, int fPre, uint32_t buildNumber)
{
    if (pTable == nullptr) {
        return 0;
    }
    for (const UPDT_HOOK_INFO *pRow = pTable; pRow->action != nullptr; ++pRow) {
        const int ret = UPDTHookRowRun(pRow, buildNumber);
        if (ret == 0) {
            continue;
        }
        if (!fPre) {
            // Nothing after the update can be undone by stopping: the post-update table only logs.
            UPDT_LOG("post-hook of version %d failed, err=%d", static_cast<int>(pRow->version), ret);
        } else if (pRow->type == UPDT_HOOK_HARD) {
            UPDT_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", ret);
            return ret;
        }
    }
    return 0;
}
