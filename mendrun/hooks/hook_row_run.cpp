#include "hook.h"
#include "progress.h"

int UPDTHookRowRun(const UPDT_HOOK_INFO *pRow, uint32_t buildNumber)
{
    // A row without an action is a table's end, never one to run: forking it would only crash.
    if (pRow == nullptr || pRow->action == nullptr) {
        UPDT_LOG("bad parameter");
        return -1;
    }
    if (pRow->version != 0) {
        // A versioned row serves the builds up to its version; newer builds no longer need it.
        if (pRow->version < buildNumber) {
            return 0;
        }
        UPDT_LOG("execute hook action for version: %d", static_cast<int>(pRow->version));
    }
    const int ret = UPDTHookActionRun(pRow->action);
    if (ret != 0) {
        UPDT_LOG("failed to execute action: %d", static_cast<int>(pRow->version));
    }
    return ret;
}
