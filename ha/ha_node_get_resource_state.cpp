/*
 * Rates how far a node's resources have started. Safe mode outranks everything else once HA runs.
 * NONE covers other node types, HA not running, a node not online, or an unreadable host name.
 * Otherwise DUMMY_END, then DUMMY_START, then the core resources decide.
 */
#include "crm_internal.h"

int32_t HANodeGetResourceState(int32_t nodeType)
{
    if ((nodeType != HA_NODE_LOCAL && nodeType != HA_NODE_REMOTE) || HAIsRunning() == 0) {
        return HA_RESOURCE_STATE_NONE;
    }
    if (HAIsSafeMode() == 1) {
        return HA_RESOURCE_STATE_SAFE_MODE;
    }
    if (HANodeGetState(nodeType) != HA_NODE_STATE_ONLINE) {
        return HA_RESOURCE_STATE_NONE;
    }
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (HANodeGetHostname(nodeType, szHost, sizeof(szHost)) != 1) {
        HA_ERR("Failed to get node's hostname");
        return HA_RESOURCE_STATE_NONE;
    }
    // DUMMY_END is checked first, so a node holding both DUMMY_END and DUMMY_START reports END.
    if (HACrmIsResourceOnNode(szHost, "DUMMY_END") == 1) {
        return HA_RESOURCE_STATE_END;
    }
    if (HACrmIsResourceOnNode(szHost, "DUMMY_START") == 1) {
        return HA_RESOURCE_STATE_START;
    }
    return hacrm::CoreResourcesOn(szHost) ? HA_RESOURCE_STATE_ALL : HA_RESOURCE_STATE_PARTIAL;
}

int32_t HANodeGetLocalResourceState(void)
{
    HAPriorityBracket bracket;
    return HANodeGetResourceState(HA_NODE_LOCAL);
}
