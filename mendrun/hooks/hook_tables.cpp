#include "hook.h"

// The re-key row is soft: a vault that cannot be re-keyed must not hold up the update, it is only
// logged. It serves systems up to build 23722.
const UPDT_HOOK_INFO gUpdtPreHookTable[] = {
    {0, UPDTHookNoop, UPDT_HOOK_HARD},
    {0, UPDTPrepareHAPeer, UPDT_HOOK_HARD},
    {23722, UpdateVexaPKIVaultKey, UPDT_HOOK_SOFT},
    {0, nullptr, 0},
};

const UPDT_HOOK_INFO gUpdtPostHookTable[] = {
    {0, UPDTHookNoop, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};
