#include <unistd.h>

#include <cstdio>

#include "crm_internal.h"

using namespace hacrm;

namespace {

// 1 while any of the resources that standby moves away still runs on the host.
bool AnyResourceOn(const char *szHost)
{
    for (const char *pszResource : {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"}) {
        if (HACrmIsResourceOnNode(szHost, pszResource) == 1) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t HACrmStandby(int32_t nodeType)
{
    char szHost[HA_HOSTNAME_SIZE] = {};
    if (!NodeHostname(nodeType, szHost)) {
        return 0;
    }
    HA_DEBUG("%s %d", "HACrmStandby", nodeType);
    (void)VLIBCExec(kCrm, "node", "standby", szHost);
    constexpr int kChecks = 602;
    for (int i = 1; i <= kChecks; ++i) {
        if (!AnyResourceOn(szHost)) {
            if (HACrmHasFailedOperation(HA_NODE_LOCAL) == 1) {
                HA_ERR("Local has failed CRM operation");
                return 0;
            }
            return 1;
        }
        if (i < kChecks) {
            (void)VLIBCExec(kCrm, "node", "standby", szHost);
            sleep(1);
        }
    }
    // The marker is named after the host, whose name holds no '/' that could leave the directory.
    char szMarker[HA_HOSTNAME_SIZE + 64];
    std::snprintf(szMarker, sizeof(szMarker), "%s-%s", "/var/lib/ha/ha_standby_failed", szHost);
    (void)VLIBCFileTouch(szMarker);
    HA_ERR("crm standby timeout (host: %s)", szHost);
    (void)VLIBCExec(kCrm, "-F", "node", "clearstate", szHost);
    return 0;
}
