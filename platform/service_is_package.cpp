/*
 * Returns 1 only when the service's "is_package" value is exactly "yes"; a null name, a failed
 * lookup or any other value gives 0.
 */
#include <cstring>

#include "platform_internal.h"

int32_t ServiceIsPackage(const char *szService)
{
    if (szService == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szService");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    char szValue[32] = {};
    if (ServiceCfgStringValueGet(szService, "is_package", szValue, sizeof szValue) != 1) {
        return 0;
    }
    return std::strcmp(szValue, "yes") == 0 ? 1 : 0;
}
