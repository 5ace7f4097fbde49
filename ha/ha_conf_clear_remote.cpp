/*
 * Clears what the configuration holds about the remote node: is_hybrid becomes "false", and the
 * remote host, IP and every LAN's MAC are emptied. It stops at the first failed write, and earlier
 * writes stay done.
 */
#include "conf_internal.h"

int32_t HAConfClearRemote(void)
{
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
        HA_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR("failed to clean remote ip.");
        return -1;
    }
    for (int32_t index = 0; index < HA_CONF_LAN_COUNT; ++index) {
        if (HAConfSet(HA_CONF_REMOTE_MAC, index, "") != 0) {
            HA_ERR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}
