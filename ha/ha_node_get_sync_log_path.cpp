/*
 * Writes into the caller's buffer the path of a node's HA or log-set sync log, left or right by
 * where this machine's original host name stands among the configured host0 and host1. It answers
 * 0, or -1 after logging when HA is down, the side or log kind is unknown, or the path does not
 * fit.
 */
#include "conf_internal.h"

namespace {

enum class Side { kNone, kLeft, kRight, kUndetermined };

} // namespace

int32_t HANodeGetSyncLogPath(int32_t nodeType, int32_t logKind, char *buffer, int32_t size)
{
    if (nodeType == HA_NODE_NONE) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsClusterStackRunning() == 0) {
        HA_WARN("HA is not running");
        return -1;
    }
    // host0's log is the left one, host1's the right one.
    Side side = Side::kNone;
    // A failed name lookup is held as undetermined and reported only after the log kind is
    // checked.
    char szOwn[HA_HOSTNAME_SIZE] = {};
    if (HAGetOriginalHostname(szOwn) != 1) {
        HA_ERR("Failed to get host name");
        side = Side::kUndetermined;
    } else {
        char szHost0[HA_HOSTNAME_SIZE] = {};
        char szHost1[HA_HOSTNAME_SIZE] = {};
        ha::ConfGetOrEmpty(HA_CONF_HOST0, 0, szHost0);
        ha::ConfGetOrEmpty(HA_CONF_HOST1, 0, szHost1);
        // Index 0 gives left and 1 right; any other value leaves kNone, which the formatting below
        // treats as right.
        switch (ha::NodeHostIndex(nodeType, szOwn, szHost0, szHost1)) {
        case 0:
            side = Side::kLeft;
            break;
        case 1:
            side = Side::kRight;
            break;
        case ha::kNodeHostOwnUnknown:
            side = Side::kUndetermined;
            break;
        default:
            break;
        }
    }
    const char *pszPrefix = nullptr;
    if (logKind == HA_SYNC_LOG_HA) {
        pszPrefix = "vexaha_";
    } else if (logKind == HA_SYNC_LOG_LOGSET) {
        pszPrefix = "vexalogset_";
    } else {
        HA_ERR("Failed to get log prefix");
        return -1;
    }
    if (side == Side::kUndetermined) {
        HA_ERR("Unknown node type: %d", 0);
        return -1;
    }
    if (nodeType < 0 || nodeType > HA_NODE_HOST1) {
        HA_ERR("Unknown node type: %d", nodeType);
        return -1;
    }
    if (!buffer) {
        return -1;
    }
    // For HA_SYNC_LOG_HA on the left side this gives "/var/lib/ha/sync/vexaha_left.log";
    // HASnprintf answers -1 instead of cutting a path too long for size.
    const int cch = side == Side::kLeft ? HASnprintf(buffer, size, "/var/lib/ha/sync/%sleft.log", pszPrefix)
                                        : HASnprintf(buffer, size, "/var/lib/ha/sync/%sright.log", pszPrefix);
    return cch < 0 ? -1 : 0;
}
