#include <unistd.h>

#include "conf_internal.h"

int32_t HAConfHashCommit(VLIBSzHash *hash)
{
    if (hash == nullptr) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    ha::PrivateFile conf(HA_CONF_PATH);
    if (VLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, ha::kszConfLineFormat) <= 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    conf.Keep();
    // The cache does not follow a batch: it goes, and is filled again by later reads.
    if (unlink(HA_CONF_CACHE_PATH) != 0) {
        HA_WARN("Failed to remove /tmp/.ha.conf: %m");
    }
    return 0;
}
