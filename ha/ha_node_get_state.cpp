/*
 * Maps a node type to a node state. With HA or the cluster stack down, the local or first host is
 * DOWN_LOCAL and any other is DOWN. Otherwise the node type is resolved against this machine's
 * name and the two configured hosts. That host's CRM status bits are read and turned into a state.
 */
#include "conf_internal.h"

namespace {

int32_t StateOfBits(int32_t bits)
{
    // ONFAIL outranks every other bit.
    if (bits & HA_CRM_ONFAIL) {
        return HA_NODE_STATE_FAILED;
    }
    // OFFLINE alone or with UNCLEAN is a plain offline. OFFLINE|STANDBY, for example, gives
    // OFFLINE_OTHER.
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) {
        return HA_NODE_STATE_OFFLINE;
    }
    if (bits & HA_CRM_OFFLINE) {
        return HA_NODE_STATE_OFFLINE_OTHER;
    }
    // No ONLINE bit, including a host missing from the status file (bits 0), gives NONE.
    if (!(bits & HA_CRM_ONLINE)) {
        return HA_NODE_STATE_NONE;
    }
    // Any bit besides ONLINE, such as STANDBY, makes it ONLINE_OTHER.
    return bits == HA_CRM_ONLINE ? HA_NODE_STATE_ONLINE : HA_NODE_STATE_ONLINE_OTHER;
}

} // namespace

int32_t HANodeGetState(int32_t nodeType)
{
    if (nodeType == HA_NODE_NONE) {
        return HA_NODE_STATE_NONE;
    }
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        return nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_HOST0 ? HA_NODE_STATE_DOWN_LOCAL
                                                                      : HA_NODE_STATE_DOWN;
    }
    char szOwn[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(szOwn) != 1) {
        HA_ERR("Failed to get host name");
        szOwn[0] = '\0';
    }
    char szHosts[2][HA_HOSTNAME_SIZE] = {};
    ha::ConfGetOrEmpty(HA_CONF_HOST0, 0, szHosts[0]);
    ha::ConfGetOrEmpty(HA_CONF_HOST1, 0, szHosts[1]);
    const int32_t host = ha::NodeHostIndex(nodeType, szOwn, szHosts[0], szHosts[1]);
    if (host == ha::kNodeHostOwnUnknown) {
        HA_INFO("Failed to check node %d", nodeType);
        return HA_NODE_STATE_NONE;
    }
    if (host == ha::kNodeHostNone) {
        return HA_NODE_STATE_NONE;
    }
    const char *pszHost = szHosts[host];
    // A configured host slot left empty counts as a node that is down.
    if (pszHost[0] == '\0') {
        return HA_NODE_STATE_DOWN;
    }
    const int32_t bits = HANodeGetCrmStatus(pszHost);
    HA_INFO("node:%d. crmst:0x%x", nodeType, static_cast<unsigned>(bits));
    return StateOfBits(bits);
}
