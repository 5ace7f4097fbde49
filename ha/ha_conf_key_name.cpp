/*
 * Checks that realType is a real type and, for per-LAN types, that index is 0 to HA_CONF_LAN_COUNT
 * - 1, then writes its key text; 1 on success, 0 on bad input.
 */
#include "conf_internal.h"

int32_t HAConfKeyName(int32_t realType, int32_t index, char *key)
{
    if (!ha::ConfIsRealType(realType) || key == nullptr) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    if (ha::ConfIsLanType(realType) && (index < 0 || index >= HA_CONF_LAN_COUNT)) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    ha::ConfKeyText(realType, index, key);
    return 1;
}
