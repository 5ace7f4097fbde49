#include "conf_internal.h"

namespace {
// Types of the items 0 name, 1 address, 2 netmask, 3 enabled flag: plain, then bond interfaces.
constexpr int32_t kItemTypes[4][2] = {
    {HA_CONF_HA_IF, HA_CONF_HA_BOND_IF},
    {HA_CONF_HA_IP, HA_CONF_HA_BOND_IP},
    {HA_CONF_HA_NETMASK, HA_CONF_HA_BOND_NETMASK},
    {HA_CONF_HA_IF_ENABLED, HA_CONF_HA_BOND_IF_ENABLED},
};
} // namespace

int32_t HAConfGetIfInfo(int32_t item, const char *ifName, char *buffer, int32_t size)
{
    if (ifName == nullptr || buffer == nullptr || size <= 0 || item < 0 || item > 3) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    HA_IF_INFO info{};
    if (HANetIfParse(ifName, &info) != 0) {
        return -1;
    }
    const bool fBond = info.kind == HA_IF_TYPE_BOND || info.kind == HA_IF_TYPE_OVS_BOND;
    return HAConfGet(kItemTypes[item][fBond ? 1 : 0], info.index, buffer, size) == 0 ? 0 : -1;
}
