#include <unistd.h>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmNodeOnline(int32_t nodeType)
{
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        return 1;
    }
    if (HANodeGetState(nodeType) <= HA_NODE_STATE_ONLINE) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    auto online = [&szHost] {
        (void)VLIBCProcExecl(kCrm, VLIB_FORK_FLAGS_DEFAULT, "node", "online", szHost,
                             static_cast<char *>(nullptr));
    };
    (void)VLIBCProcExecl(kCrm, VLIB_FORK_FLAGS_DEFAULT, "-F", "node", "clearstate", szHost,
                         static_cast<char *>(nullptr));
    online();
    int32_t state = HANodeGetState(nodeType);
    // Online counts only when it holds over a pause; a state of 2 or lower means the cluster
    // itself went away, and there is nothing left to wait for.
    for (int n = 0;; ++n) {
        if (state == HA_NODE_STATE_ONLINE) {
            sleep(10);
            if (HANodeGetState(nodeType) == HA_NODE_STATE_ONLINE) {
                return 1;
            }
            HA_NOTICE("node online retry: %d", n);
            if (n == 3) {
                online();
            }
        } else if (state <= HA_NODE_STATE_DOWN) {
            return 1;
        }
        if (n == 4) {
            HA_ERR("node online timeout: %d", HANodeGetState(nodeType));
            return 1;
        }
        sleep(10);
        online();
        state = HANodeGetState(nodeType);
    }
}
