#include "conf_internal.h"

namespace {
// Real types of the virtual types 41 to 48, for this node being host0 (direction 0) and host1 (1).
constexpr int32_t kVirtualToReal[8][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, // 41 this node's replication-link address
    {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, // 42 the other node's
    {HA_CONF_HOST0, HA_CONF_HOST1},       // 43 this node's host name
    {HA_CONF_HOST1, HA_CONF_HOST0},       // 44 the other node's
    {HA_CONF_IP0, HA_CONF_IP1},           // 45 this node's address
    {HA_CONF_IP1, HA_CONF_IP0},           // 46 the other node's
    {HA_CONF_MAC0, HA_CONF_MAC1},         // 47 this node's MAC addresses
    {HA_CONF_MAC1, HA_CONF_MAC0},         // 48 the other node's
};
} // namespace

int32_t HAConfMapType(int32_t type, int32_t *realType)
{
    if (type < 0 || type > HA_CONF_REMOTE_MAC || realType == nullptr) {
        HA_LOG_BAD_ARG();
        return 0;
    }
    if (ha::ConfIsRealType(type)) {
        *realType = type;
        return 1;
    }
    int32_t direction = HAConfGetHostDirection();
    if (direction == -1) {
        HA_ERR("Failed to get host direction");
        HA_ERR("Failed to map virtual conf type %d to real conf type", type);
        return 0;
    }
    *realType = kVirtualToReal[type - HA_CONF_LOCAL_DRBD_IP][direction];
    return 1;
}
