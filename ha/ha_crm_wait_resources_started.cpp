/*
 * Waits for the cluster to bring up its resources. It polls every 30 seconds, at most 162 times
 * (about 80 minutes), until DUMMY_END runs. If DUMMY_END is on this host, it returns 1. Otherwise
 * it polls up to 12 more times (about 5.5 minutes) for the core resources here. If that times out
 * too, it brings the local node online again and returns 0. A failed local operation ends either
 * wait early with 0.
 */
#include <unistd.h>

#include "crm_internal.h"

int32_t HACrmWaitResourcesStarted(void)
{
    char szLocal[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_LOCAL_HOST, 0, szLocal, sizeof(szLocal)) != 0) {
        HA_ERR("Failed to get local hostname");
        return 0;
    }
    // "DUMMY_END" starts last of all the cluster's resources.
    constexpr int kEndChecks = 162;
    for (int i = 1; HACrmIsResourceRunning("DUMMY_END") != 1; ++i) {
        if (HACrmHasFailedOperation(HA_NODE_LOCAL) == 1) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (i == kEndChecks) {
            HA_ERR("Timed out on checking %s", "DUMMY_END");
            break;
        }
        sleep(30);
    }
    // This is also reached after the first wait times out, so DUMMY_END running elsewhere or
    // nowhere falls through to the core-resource check.
    if (HACrmIsResourceOnNode(szLocal, "DUMMY_END") == 1) {
        return 1;
    }
    constexpr int kAllChecks = 12;
    for (int i = 1;; ++i) {
        if (hacrm::CoreResourcesOn(szLocal)) {
            return 1;
        }
        if (HACrmHasFailedOperation(HA_NODE_LOCAL) == 1) {
            HA_ERR("Local has failed operation");
            return 0;
        }
        if (i == kAllChecks) {
            break;
        }
        sleep(30);
    }
    HA_ERR("Timed out on checking all end, try to online again");
    (void)HACrmNodeOnline(HA_NODE_LOCAL);
    return 0;
}
