#include "crm_internal.h"

namespace hacrm {

int32_t NodeHostname(int32_t nodeType, char (&szHost)[HA_HOSTNAME_SIZE])
{
    if (HANodeGetHostname(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    // Host names come from the cluster configuration, which also holds what the other node sent
    // while it was bound: one that ends a quoted value, reads as an option or leaves a directory
    // would change what the command, query or file name says.
    if (!IsUsableHostname(szHost)) {
        HA_ERR("Refused host name of node type %d: " HA_CRM_HOSTNAME_RULE, nodeType);
        szHost[0] = '\0';
        return 0;
    }
    return 1;
}

} // namespace hacrm
