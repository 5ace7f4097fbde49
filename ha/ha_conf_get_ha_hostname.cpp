/*
 * Reads the configured HA host name through HAConfGet, inside a priority bracket held for the
 * whole call.
 */
#include "conf_internal.h"

int32_t HAConfGetHAHostname(char *buffer, int32_t size)
{
    HAPriorityBracket bracket;
    if (buffer == nullptr || size == 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buffer, size) != 0) {
        HA_ERR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}
