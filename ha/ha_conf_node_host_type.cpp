#include "conf_internal.h"

HA_CONF_TYPE HAConfNodeHostType(int32_t nodeType)
{
    // Node types 1 this node, 2 the other node, 3 host0, 4 host1.
    switch (nodeType) {
    case 1:
        return HA_CONF_LOCAL_HOST;
    case 2:
        return HA_CONF_REMOTE_HOST;
    case 3:
        return HA_CONF_HOST0;
    case 4:
        return HA_CONF_HOST1;
    default:
        return HA_CONF_TYPE_NONE;
    }
}
