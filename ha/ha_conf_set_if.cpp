#include "conf_internal.h"

int32_t HAConfSetIf(const char *ifName, const char *address, const char *netmask, int32_t enable)
{
    HAPriorityBracket bracket;
    if (ifName == nullptr || address == nullptr || netmask == nullptr) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    if (HAIsRunning() != 1) {
        HA_ERR("ha not runnign");
        return -1;
    }
    HA_IF_INFO info{};
    if (HANetIfParse(ifName, &info) != 0) {
        HA_ERR("Failed to parse interface %s", ifName);
        return -1;
    }
    const bool fBond = ha::IfIsBond(info.kind);
    bool fWriteFailed = false;
    // A disabled entry keeps its name, address and netmask for when it is enabled again.
    if (enable == 1) {
        const struct {
            int32_t type;
            const char *value;
        } items[] = {
            {ha::LanItemType(ha::kLanItemIf, fBond), ifName},
            {ha::LanItemType(ha::kLanItemIp, fBond), address},
            {ha::LanItemType(ha::kLanItemNetmask, fBond), netmask},
        };
        for (const auto &item : items) {
            if (HAConfSet(item.type, info.index, item.value) != 0) {
                HA_ERR("Failed to set config:%d. idx:%d.", item.type, info.index);
                fWriteFailed = true;
            }
        }
    }
    const int32_t flagType = ha::LanItemType(ha::kLanItemEnabled, fBond);
    if (HAConfSet(flagType, info.index, enable == 1 ? "true" : "false") != 0) {
        HA_ERR("Failed to set config:%d. idx:%d.", flagType, info.index);
        fWriteFailed = true;
    }
    // The cluster's address resource picks the changed entry up only when it starts again; it
    // restarts even after a failed write, since the writes before it may have changed the entry.
    if (HACrmRestartIP() < 0) {
        HA_ERR("Failed to restart ip.");
        return -1;
    }
    return fWriteFailed ? -1 : 0;
}
