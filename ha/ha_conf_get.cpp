#include <cstdio>

#include "conf_internal.h"

int32_t HAConfGet(int32_t type, int32_t index, char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    int32_t realType = HA_CONF_TYPE_NONE;
    if (HAConfMapType(type, &realType) != 1) {
        HA_ERR("Failed to map conf type %d to real conf type", type);
        return -1;
    }
    char szKey[HA_CONF_KEY_SIZE];
    if (HAConfKeyName(realType, index, szKey) != 1) {
        HA_ERR("Failed to get the key of conf type %d, idx %d", realType, index);
        return -1;
    }
    char szValue[HA_CONF_VALUE_SIZE] = {};
    const bool fCacheable = ha::ConfIsCacheable(realType);
    bool fFromCache = false;
    if (fCacheable) {
        fFromCache = ha::ConfCacheReadKey(szKey, szValue) == 1;
    }
    if (!fFromCache) {
        if (HAConfReadKey(HA_CONF_PATH, szKey, szValue) != 1) {
            return -1;
        }
        // The next read of this key is served by the small cache file; a cache that cannot be
        // written only costs that saving, and a foreign one left in place is no failure at all.
        if (fCacheable && ha::ConfCacheSet(szKey, szValue, nullptr) < 0) {
            HA_ERR("Failed to set key");
        }
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", szValue);
    return 0;
}
