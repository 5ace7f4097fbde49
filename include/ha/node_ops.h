// Long-running operations on a whole node of the two-node cluster (bring it online, put it into
// standby, wait for the resources, unbind the remote node), each bounded by fixed counts of checks
// and pauses, and where the cluster's resources stand on the local or the remote node.
#pragma once

#include <cstdint>

// Where the cluster's resources stand on a node, as HANodeGetResourceState gives it.
enum HA_RESOURCE_STATE : int32_t {
    HA_RESOURCE_STATE_NONE = 0,      // not applicable: wrong node type, service down, node not online
    HA_RESOURCE_STATE_END = 1,       // "DUMMY_END" runs on the node
    HA_RESOURCE_STATE_ALL = 2,       // "CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST" and "DRBD" all run there
    HA_RESOURCE_STATE_PARTIAL = 3,   // at least one of these four does not
    HA_RESOURCE_STATE_START = 4,     // "DUMMY_START" runs there (and "DUMMY_END" does not)
    HA_RESOURCE_STATE_SAFE_MODE = 5, // the cluster is in safe mode
};

// Brings the node (HA_NODE_TYPE) online and waits until it stays online over a 10-second pause
// (at most five retries 10 s apart): 1 in every case.
int32_t HACrmNodeOnline(int32_t nodeType);

// Puts the node into standby and waits until its resources have left it (at most 602 checks 1 s
// apart): 1 when they did and the local node has no failed operation, else 0. A timeout leaves the
// marker "/var/lib/ha/ha_standby_failed-<host name>" and clears the node's state.
int32_t HACrmStandby(int32_t nodeType);

// Waits until the cluster's resources have started and the local node holds "DUMMY_END", or all of
// "CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST" and "DRBD" (pauses of 30 s, up to 172 of them): 1, or 0
// on a failed operation or a timeout (which tries to bring the local node online once).
int32_t HACrmWaitResourcesStarted(void);

// Sends the remote node the unbind message "UNBIND  <text>", waits until it is offline and lost,
// deletes its records from the cluster and removes its rule constraints (also when the rest did not
// start): 0 when the removal was carried out (also after its waits timed out), -1 when it cannot
// start (remote host name or address unreadable, no remote node, message too long).
int32_t HAUnbindRemote(const char *text);

// The HA_RESOURCE_STATE of the local (1) or the remote (2) node; 0 for any other node type.
int32_t HANodeGetResourceState(int32_t nodeType);
// HANodeGetResourceState(1) inside the priority bracket.
int32_t HANodeGetLocalResourceState(void);
