#include <cstring>

#include "ha_internal.h"

namespace {

// A configured host name, empty when it cannot be read.
void ConfHost(HA_CONF_TYPE type, char (&szHost)[HA_HOSTNAME_SIZE])
{
    if (HAConfGet(type, 0, szHost, sizeof(szHost)) != 0) {
        szHost[0] = '\0';
    }
}

int32_t StateOfBits(int32_t bits)
{
    if (bits & HA_CRM_ONFAIL) {
        return HA_NODE_STATE_FAILED;
    }
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) {
        return HA_NODE_STATE_OFFLINE;
    }
    if (bits & HA_CRM_OFFLINE) {
        return HA_NODE_STATE_OFFLINE_OTHER;
    }
    if (!(bits & HA_CRM_ONLINE)) {
        return HA_NODE_STATE_NONE;
    }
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
    char szHost0[HA_HOSTNAME_SIZE] = {};
    char szHost1[HA_HOSTNAME_SIZE] = {};
    ConfHost(HA_CONF_HOST0, szHost0);
    ConfHost(HA_CONF_HOST1, szHost1);

    const char *pszHost = nullptr;
    switch (nodeType) {
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE: {
        const bool fOwnIs0 = std::strcmp(szOwn, szHost0) == 0;
        const bool fOwnIs1 = !fOwnIs0 && std::strcmp(szOwn, szHost1) == 0;
        if (!fOwnIs0 && !fOwnIs1) {
            HA_INFO("Failed to check node %d", nodeType);
            return HA_NODE_STATE_NONE;
        }
        pszHost = (nodeType == HA_NODE_LOCAL) == fOwnIs0 ? szHost0 : szHost1;
        break;
    }
    case HA_NODE_HOST0:
        pszHost = szHost0;
        break;
    case HA_NODE_HOST1:
        pszHost = szHost1;
        break;
    default:
        return HA_NODE_STATE_NONE;
    }
    if (pszHost[0] == '\0') {
        return HA_NODE_STATE_DOWN;
    }
    const int32_t bits = HANodeGetCrmStatus(pszHost);
    HA_INFO("node:%d. crmst:0x%x", nodeType, static_cast<unsigned>(bits));
    return StateOfBits(bits);
}
