#include <cstring>
#include <memory>
#include <string>

#include "conf_internal.h"

namespace {
struct HashFree {
    void operator()(VLIBSzHash *hash) const { VLIBCSzHashFree(hash); }
};
} // namespace

int32_t HAConfSave(const HA_CONF *conf)
{
    std::unique_ptr<VLIBSzHash, HashFree> hash(VLIBCSzHashAlloc(1024));
    if (!hash) {
        HA_ERR("Failed to alloc");
        return -1;
    }
    if (conf == nullptr) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    for (int32_t type = 0; type < HA_CONF_REAL_TYPE_COUNT; ++type) {
        // The corosync key is loaded for the caller's use but only the cluster package writes it.
        if (type == HA_CONF_COROSYNC_KEY) {
            continue;
        }
        const int32_t count = ha::ConfIsLanType(type) ? HA_CONF_LAN_COUNT : 1;
        for (int32_t index = 0; index < count; ++index) {
            char szKey[HA_CONF_KEY_SIZE];
            ha::ConfKeyText(type, index, szKey);
            // A field filled to its last byte is still read only within its width.
            const char *field = ha::ConfField(conf, type, index);
            std::string value(field, strnlen(field, static_cast<size_t>(ha::kConfKeys[type].cbWidth)));
            VLIBSzHash *pHash = hash.release();
            int32_t ret = VLIBCSzHashSetValue(&pHash, szKey, value.c_str());
            hash.reset(pHash);
            if (ret < 0) {
                HA_ERR("Failed to set hash, key: %s, value: %s", szKey, value.c_str());
                return -1;
            }
        }
    }
    ha::PrivateFile file(HA_CONF_PATH);
    if (VLIBCFileSetKeys(HA_CONF_PATH, hash.get(), nullptr, ha::kszConfLineFormat) <= 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    file.Keep();
    return 0;
}
