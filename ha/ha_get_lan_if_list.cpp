#include <cstring>

#include "conf_internal.h"

namespace {

// Name, address and netmask of one interface of a LAN (plain or bond types).
void FillEntry(HA_LAN_IF &entry, int32_t lan, bool fBond)
{
    if (!ha::ConfGetOrEmpty(ha::LanItemType(ha::kLanItemIf, fBond), lan, entry.szIf)) {
        HA_ERR("Failed to get if from conf. %d.", lan);
    }
    if (!ha::ConfGetOrEmpty(ha::LanItemType(ha::kLanItemIp, fBond), lan, entry.szIp)) {
        HA_ERR("Failed to get ip from conf. %d.", lan);
    }
    if (!ha::ConfGetOrEmpty(ha::LanItemType(ha::kLanItemNetmask, fBond), lan, entry.szNetmask)) {
        HA_ERR("Failed to get if from conf. %d.", lan);
    }
}

} // namespace

int32_t HAGetLanIfList(HA_LAN_IF *list, int32_t count)
{
    HAPriorityBracket bracket;
    if (!list || count != HA_LAN_IF_COUNT) {
        HA_LOG_BAD_ARG();
        return -1;
    }
    std::memset(list, 0, sizeof(HA_LAN_IF) * HA_LAN_IF_COUNT);
    int32_t n = 0;
    // A LAN can have a plain and a bond interface in use; the caller has room for twelve entries
    // only, so the list ends there.
    for (int32_t lan = 0; lan < HA_CONF_LAN_COUNT && n < HA_LAN_IF_COUNT; ++lan) {
        for (const bool fBond : {false, true}) {
            if (n == HA_LAN_IF_COUNT) {
                break;
            }
            char szEnabled[1024] = {};
            if (!ha::ConfGetOrEmpty(ha::LanItemType(ha::kLanItemEnabled, fBond), lan, szEnabled)) {
                HA_ERR("Failed to get %sif from conf. %d.", fBond ? "bond " : "", lan);
            }
            if (std::strcmp(szEnabled, "true") == 0) {
                FillEntry(list[n++], lan, fBond);
            }
        }
    }
    return n;
}
