#include <cstdio>

#include "ha_internal.h"

int HANetIfParse(const char *name, HA_IF_INFO *out)
{
    if (name == nullptr || out == nullptr) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    out->kind = HANetIfTypeGet(name);
    if (out->kind == HA_IF_TYPE_UNKNOWN) {
        HA_ERR_SET(VLIB_ERR_IFACE_KIND);
        return -1;
    }
    // The letters of the kind, then the LAN index of at most two digits.
    if (std::sscanf(name, "%*8[a-z_]%2d", &out->index) != 1) {
        HA_ERR("Failed to get index from %s", name);
        return -1;
    }
    return 0;
}
