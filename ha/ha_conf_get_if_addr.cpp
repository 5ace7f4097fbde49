/*
 * Reads a LAN interface's address, netmask and enabled flag from the configuration. The interface
 * name is parsed into a kind and a LAN index. Bond kinds pick the bond types through LanItemType,
 * so the three reads differ only by item.
 */
#include <cstring>

#include "conf_internal.h"

int32_t HAConfGetIfAddr(const char *ifName, char *address, int32_t addressSize, char *netmask,
                        int32_t netmaskSize, int32_t *enabled)
{
    HAPriorityBracket bracket;
    if (ifName == nullptr || address == nullptr || netmask == nullptr || addressSize <= 0 ||
        enabled == nullptr || netmaskSize <= 0) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    // When HA is not running this returns -1 with no message, and the outputs are left untouched.
    if (HAIsRunning() != 1) {
        return -1;
    }
    HA_IF_INFO info{};
    if (HANetIfParse(ifName, &info) != 0) {
        HA_ERR("Failed to parse interface %s", ifName);
        return -1;
    }
    const bool fBond = ha::IfIsBond(info.kind);
    // Cleared first, because a failed HAConfGet writes nothing, so the caller sees empty text.
    std::memset(address, 0, static_cast<size_t>(addressSize));
    if (HAConfGet(ha::LanItemType(ha::kLanItemIp, fBond), info.index, address, addressSize) != 0) {
        HA_ERR("Failed to get ip from conf. [%s] %d.", ifName, info.index);
        return -1;
    }
    std::memset(netmask, 0, static_cast<size_t>(netmaskSize));
    if (HAConfGet(ha::LanItemType(ha::kLanItemNetmask, fBond), info.index, netmask, netmaskSize) != 0) {
        HA_ERR("Failed to get netmask from conf. [%s] %d.", ifName, info.index);
        return -1;
    }
    char szFlag[HA_CONF_VALUE_SIZE] = {};
    if (HAConfGet(ha::LanItemType(ha::kLanItemEnabled, fBond), info.index, szFlag, sizeof(szFlag)) != 0) {
        HA_ERR("Failed to get if enabled from conf. [%s] %d.", ifName, info.index);
        return -1;
    }
    // The flag is written "true" or "false" by this library; nothing else counts as true.
    *enabled = std::strcmp(szFlag, "true") == 0 ? 1 : 0;
    return 0;
}
