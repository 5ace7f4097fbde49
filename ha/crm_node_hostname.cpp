#include "crm_internal.h"

namespace hacrm {

int32_t NodeHostname(int32_t nodeType, char (&szHost)[HA_HOSTNAME_SIZE])
{
    if (HANodeGetHostname(nodeType, szHost, sizeof(szHost)) != 1) {
        return 0;
    }
    // Host names come from the cluster configuration, which also holds what the other node sent
    // while it was bound; one that could end a quoted value would change the constraint or query.
    if (!IsMarkupSafe(szHost)) {
        HA_ERR("Refused host name of node type %d: it holds quotes or markup", nodeType);
        szHost[0] = '\0';
        return 0;
    }
    return 1;
}

} // namespace hacrm
