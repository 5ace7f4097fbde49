#include "conf_internal.h"

int32_t HAConfHashSet(VLIBSzHash **hash, int32_t realType, const char *value, int32_t index)
{
    if (hash == nullptr || *hash == nullptr || value == nullptr || !ha::ConfIsRealType(realType)) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // No upper bound here: a batch may prepare LAN entries beyond the twelve read one by one.
    if (ha::ConfIsLanType(realType) && index < 0) {
        HA_ERR("Invalid index: %d", index);
        return -1;
    }
    char szKey[HA_CONF_KEY_SIZE];
    ha::ConfKeyText(realType, index, szKey);
    if (VLIBCSzHashSetValue(hash, szKey, value) < 0) {
        HA_ERR("Failed to set hash, key: %s, value: %s", szKey, value);
        return -1;
    }
    return 0;
}
