/*
 * Gives the heartbeat interface as the HA_CONF_DRBD_IF configuration value, or -1 when it cannot
 * be read.
 */
#include "conf_internal.h"

int32_t HAConfGetHeartbeatIf(char *buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buffer, size) != 0) {
        HA_ERR("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}
