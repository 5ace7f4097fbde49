#include <cstdio>

#include "conf_internal.h"

int32_t HAConfKeyName(int32_t realType, int32_t index, char *key)
{
    if (!ha::ConfIsRealType(realType) || key == nullptr) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    if (!ha::ConfIsLanType(realType)) {
        std::snprintf(key, HA_CONF_KEY_SIZE, "%s", ha::kConfKeys[realType].szKey);
        return 1;
    }
    if (index < 0 || index >= HA_CONF_LAN_COUNT) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    std::snprintf(key, HA_CONF_KEY_SIZE, "%s%d", ha::kConfKeys[realType].szKey, index);
    return 1;
}
