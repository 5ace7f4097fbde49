// The two nodes of the cluster: node types and their host names, the node states read from the
// cluster package's status file "/tmp/ha/ha_node_status", synchronisation log paths, safe mode and
// the overall status of the cluster.
#pragma once

#include <cstdint>

// Which node a call is about.
enum HA_NODE_TYPE : int32_t {
    HA_NODE_NONE = 0,   // no node: refused
    HA_NODE_LOCAL = 1,  // the node this runs on
    HA_NODE_REMOTE = 2, // the other node
    HA_NODE_HOST0 = 3,  // the configuration's "host0"
    HA_NODE_HOST1 = 4,  // the configuration's "host1"
};

// Bits of a node's state words in the status file (each word found anywhere in the state text,
// letter case kept). Bit 0x01 is never set.
enum HA_CRM_STATUS : int32_t {
    HA_CRM_UNCLEAN = 0x02, // "UNCLEAN"
    HA_CRM_ONLINE = 0x04,  // "ONLINE"
    HA_CRM_OFFLINE = 0x08, // "OFFLINE"
    HA_CRM_STANDBY = 0x10, // "STANDBY"
    HA_CRM_ONFAIL = 0x20,  // "ONFAIL"
    HA_CRM_PENDING = 0x40, // "PENDING"
};

// A node's state as HANodeGetState gives it.
enum HA_NODE_STATE : int32_t {
    HA_NODE_STATE_NONE = 0,          // nothing usable (no ONLINE, OFFLINE or ONFAIL; unknown node)
    HA_NODE_STATE_DOWN_LOCAL = 1,    // service or cluster daemons down; node types 1 and 3
    HA_NODE_STATE_DOWN = 2,          // the same for the other node types; or no configured host name
    HA_NODE_STATE_ONLINE = 3,        // "ONLINE" alone
    HA_NODE_STATE_ONLINE_OTHER = 4,  // "ONLINE" with "UNCLEAN", "STANDBY" or "PENDING"
    HA_NODE_STATE_OFFLINE_OTHER = 5, // "OFFLINE" with "ONLINE", "STANDBY" or "PENDING"
    HA_NODE_STATE_OFFLINE = 6,       // "OFFLINE" alone or with "UNCLEAN" only
    HA_NODE_STATE_FAILED = 7,        // "ONFAIL", whatever else
};

// Which synchronisation log HANodeGetSyncLogPath names.
enum HA_SYNC_LOG_KIND : int32_t {
    HA_SYNC_LOG_HA = 0,     // prefix "vexaha_"
    HA_SYNC_LOG_LOGSET = 1, // prefix "vexalogset_"
};

// The overall status of the two-node cluster, from the node states of host0 and host1.
enum HA_CLUSTER_STATUS : int32_t {
    HA_CLUSTER_STATUS_ONLINE = 1,      // both online
    HA_CLUSTER_STATUS_OTHER = 2,       // none of the others
    HA_CLUSTER_STATUS_FAILED = 3,      // one of them failed
    HA_CLUSTER_STATUS_NOT_RUNNING = 4, // service or cluster daemons down
    HA_CLUSTER_STATUS_SINGLE = 5,      // one online, the other down or without a host name
};

// The node's host name from the cluster configuration: 1 when a non-empty name was written into
// buffer, else 0 (a node type outside 1 to 4 is refused with the invalid-argument message).
int32_t HANodeGetHostname(int32_t nodeType, char *buffer, int32_t size);

// "/var/lib/ha/sync/<prefix>left.log" for host0's side, ".../<prefix>right.log" for host1's, with
// the prefix of `logKind`: 0 when written into buffer, else -1.
int32_t HANodeGetSyncLogPath(int32_t nodeType, int32_t logKind, char *buffer, int32_t size);

// The HA_CRM_STATUS bits of the host's last line in "/tmp/ha/ha_node_status", 0 when it has none
// or the name is NULL. The file is read anew on every call, and only from a "/tmp/ha/" that is
// root's own directory that nobody else may write, never through a link; otherwise it counts as
// unreadable.
int32_t HANodeGetCrmStatus(const char *hostname);

// The HA_NODE_STATE of the node.
int32_t HANodeGetState(int32_t nodeType);

// 1 when the service runs and "/var/lib/ha/ha.safemode.info" is a regular file, else 0.
int32_t HAIsSafeMode(void);

// The HA_CLUSTER_STATUS of the cluster.
int32_t HAGetClusterStatus(void);
