/*
 * Merges both hosts' node states into one cluster status, and the order of the checks sets
 * precedence.
 */
#include "ha_internal.h"

int32_t HAGetClusterStatus(void)
{
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        return HA_CLUSTER_STATUS_NOT_RUNNING;
    }
    const int32_t s0 = HANodeGetState(HA_NODE_HOST0);
    const int32_t s1 = HANodeGetState(HA_NODE_HOST1);
    // Either host being down locally means the stack is not running here, even if the other is
    // online.
    if (s0 == HA_NODE_STATE_DOWN_LOCAL || s1 == HA_NODE_STATE_DOWN_LOCAL) {
        return HA_CLUSTER_STATUS_NOT_RUNNING;
    }
    if (s0 == HA_NODE_STATE_ONLINE && s1 == HA_NODE_STATE_ONLINE) {
        return HA_CLUSTER_STATUS_ONLINE;
    }
    if (s0 == HA_NODE_STATE_FAILED || s1 == HA_NODE_STATE_FAILED) {
        return HA_CLUSTER_STATUS_FAILED;
    }
    // Exactly one host is online and the other down. ONLINE with OFFLINE, for example, falls
    // through to OTHER.
    if ((s0 == HA_NODE_STATE_ONLINE && s1 == HA_NODE_STATE_DOWN) ||
        (s0 == HA_NODE_STATE_DOWN && s1 == HA_NODE_STATE_ONLINE)) {
        return HA_CLUSTER_STATUS_SINGLE;
    }
    return HA_CLUSTER_STATUS_OTHER;
}
