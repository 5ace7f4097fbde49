/*
 * Derives a service's run state from its "auto_start" and "pause" settings, and fails when
 * auto_start is absent or holds an unknown word.
 */
#include <strings.h>

#include "platform_internal.h"

int32_t ServiceCfgServiceRunkeyGet(const char *szService, int32_t *pRunState)
{
    if (szService == nullptr || pRunState == nullptr) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Both values are read into 6 bytes: only their first five characters count.
    char szAutoStart[6] = {};
    char szPause[6] = {};
    // auto_start must exist: a result of 0, meaning the key is absent, fails here just like an
    // error does.
    if (ServiceCfgStringValueGet(szService, "auto_start", szAutoStart, sizeof szAutoStart) <= 0) {
        return -1;
    }
    // pause may be absent: a result of 0 leaves szPause empty, so it never matches "yes".
    if (ServiceCfgStringValueGet(szService, "pause", szPause, sizeof szPause) < 0) {
        return -1;
    }
    // Matching ignores case: an auto_start of "YES" with a pause of "Yes" gives
    // SERVICE_RUN_PAUSED.
    if (strcasecmp(szAutoStart, "yes") == 0) {
        *pRunState = strcasecmp(szPause, "yes") == 0 ? SERVICE_RUN_PAUSED : SERVICE_RUN_AUTO_START;
    } else if (strcasecmp(szAutoStart, "no") == 0) {
        *pRunState = SERVICE_RUN_DISABLED;
    } else if (strcasecmp(szAutoStart, "pause") == 0) {
        *pRunState = SERVICE_RUN_PAUSED;
    } else {
        VEXA_ERR(VLIB_ERR_JSON);
        return -1;
    }
    return 0;
}
