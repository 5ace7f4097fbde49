/*
 * Reads one configuration item of a LAN interface by name: the kind picks plain or bond types, and
 * the index picks the LAN.
 */
#include "conf_internal.h"

int32_t HAConfGetIfInfo(int32_t item, const char *ifName, char *buffer, int32_t size)
{
    // These bounds keep LanItemType's four-row table in range.
    if (ifName == nullptr || buffer == nullptr || size <= 0 || item < ha::kLanItemIf ||
        item > ha::kLanItemEnabled) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    HA_IF_INFO info{};
    if (HANetIfParse(ifName, &info) != 0) {
        return -1;
    }
    // Items 0 name, 1 address, 2 netmask, 3 enabled flag.
    return HAConfGet(ha::LanItemType(item, ha::IfIsBond(info.kind)), info.index, buffer, size) == 0 ? 0 : -1;
}
