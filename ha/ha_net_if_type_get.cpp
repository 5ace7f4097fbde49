#include <cstring>

#include "ha_internal.h"

HA_IF_TYPE HANetIfTypeGet(const char *name)
{
    if (name == nullptr) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return HA_IF_TYPE_UNKNOWN;
    }
    // Only the prefix counts; "ovs_" names do not start with "eth" or "bond", so the order is safe.
    static constexpr struct {
        const char *szPrefix;
        HA_IF_TYPE type;
    } kPrefixes[] = {
        {"eth", HA_IF_TYPE_ETH},
        {"bond", HA_IF_TYPE_BOND},
        {"ovs_eth", HA_IF_TYPE_OVS_ETH},
        {"ovs_bond", HA_IF_TYPE_OVS_BOND},
    };
    for (const auto &p : kPrefixes) {
        if (std::strncmp(name, p.szPrefix, std::strlen(p.szPrefix)) == 0) {
            return p.type;
        }
    }
    return HA_IF_TYPE_UNKNOWN;
}
