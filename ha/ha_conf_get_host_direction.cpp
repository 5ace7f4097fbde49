#include <cstring>

#include "conf_internal.h"

int32_t HAConfGetHostDirection(void)
{
    HAPriorityBracket bracket;
    char szHost0[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_HOST0, 0, szHost0, sizeof(szHost0)) != 0) {
        HA_ERR("Failed to get conf %s", "host0");
        return -1;
    }
    char szOwn[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(szOwn) < 1) {
        HA_ERR("Failed to get host name");
        return -1;
    }
    // Not remembered between calls: the configuration may change under a running process.
    return std::strcmp(szHost0, szOwn) == 0 ? 0 : 1;
}
