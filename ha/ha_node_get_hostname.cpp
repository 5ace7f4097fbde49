/*
 * Copies a node type's configured host name into buffer. It returns 1 on success, and 0 for an
 * unknown type, a failed read or an empty name.
 */
#include "ha_internal.h"

int32_t HANodeGetHostname(int32_t nodeType, char *buffer, int32_t size)
{
    const HA_CONF_TYPE confType = HAConfNodeHostType(nodeType);
    if (confType == HA_CONF_TYPE_NONE) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    if (HAConfGet(confType, 0, buffer, size) != 0 || buffer[0] == '\0') {
        HA_DEBUG("Failed to get host");
        return 0;
    }
    return 1;
}
