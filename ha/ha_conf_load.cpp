#include <cstdio>

#include "conf_internal.h"

namespace {
// Reads one key into its field; true when a value was stored. A key absent from the file is worth
// an error only for the per-LAN keys, which every configuration writes.
bool LoadKey(HA_CONF *conf, int32_t realType, int32_t index)
{
    char szKey[HA_CONF_KEY_SIZE];
    ha::ConfKeyText(realType, index, szKey);
    char szValue[HA_CONF_VALUE_SIZE] = {};
    int32_t ret = VLIBCFileGetKeyValue(HA_CONF_PATH, szKey, szValue, sizeof(szValue), 0);
    if (ret < 0) {
        HA_ERR("Failed to get key:%s", szKey);
        return false;
    }
    if (ret == 0) {
        if (ha::ConfIsLanType(realType)) {
            HA_ERR("There is no key:%s", szKey);
        } else {
            HA_DEBUG("There is no key:%s", szKey);
        }
        return false;
    }
    std::snprintf(ha::ConfField(conf, realType, index), static_cast<size_t>(ha::kConfKeys[realType].cbWidth),
                  "%s", szValue);
    return true;
}
} // namespace

int32_t HAConfLoad(HA_CONF *conf)
{
    if (conf == nullptr) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // The record is not cleared: a field whose key is missing keeps what the caller put there.
    bool fAny = false;
    for (int32_t type = 0; type < HA_CONF_FIRST_LAN_TYPE; ++type) {
        fAny |= LoadKey(conf, type, 0);
    }
    for (int32_t type = HA_CONF_FIRST_LAN_TYPE; type < HA_CONF_REAL_TYPE_COUNT; ++type) {
        for (int32_t index = 0; index < HA_CONF_LAN_COUNT; ++index) {
            fAny |= LoadKey(conf, type, index);
        }
    }
    return fAny ? 0 : -1;
}
