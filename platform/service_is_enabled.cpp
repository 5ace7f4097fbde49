#include "platform_internal.h"

int32_t ServiceIsEnabled(const char *szService)
{
    if (szService == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szService");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    int32_t state = 0;
    if (ServiceCfgServiceRunkeyGet(szService, &state) != 0) {
        return 0;
    }
    // A paused service stays enabled: it starts again when the pause ends.
    return state == SERVICE_RUN_AUTO_START || state == SERVICE_RUN_PAUSED ? 1 : 0;
}
