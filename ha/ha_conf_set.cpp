#include "conf_internal.h"

int32_t HAConfSet(int32_t type, int32_t index, const char *value)
{
    if (value == nullptr) {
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
    ha::PrivateFile conf(HA_CONF_PATH);
    if (VLIBCFileSetKeyValue(HA_CONF_PATH, szKey, value, ha::kszConfLineFormat) != 1) {
        HA_ERR("Failed to set key: %s", ha::kConfKeys[realType].szKey);
        return -1;
    }
    conf.Keep();
    if (!ha::ConfIsCacheable(realType)) {
        return 0;
    }
    // The cache follows every write, so a cached key never answers an older value than we wrote; a
    // cache this process does not trust is removed instead of being given the value. One that cannot
    // be removed, or one planted around the cache's create, is read by nobody, so the configuration
    // file answers and the write stands.
    if (ha::ConfCacheSet(szKey, value, ha::kszConfLineFormat) < 0) {
        HA_ERR("Failed to set key: %s", ha::kConfKeys[realType].szKey);
        return -1;
    }
    return 0;
}
