#include <unistd.h>

#include "crm_internal.h"

int32_t HACrmRetryUntil(const char *name, HA_CRM_CHECK check, int32_t expected, char *const argv[])
{
    if (!name || !check || !argv || !argv[0]) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    // The CIB takes a moment to show a change; the command is repeated since an earlier run may
    // have been lost.
    constexpr int kTries = 5;
    for (int i = 1; i <= kTries; ++i) {
        (void)VLIBCProcExecvWait(argv[0], argv, 1);
        if (check(name) == expected) {
            return 1;
        }
        if (i < kTries) {
            sleep(3);
        }
    }
    HA_ERR("check %s timeout", name);
    return 0;
}
