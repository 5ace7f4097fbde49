// Driving the cluster manager: the cluster stack's tools (crm, crm_resource, crm_node, cibadmin) are
// run without a shell to ask the cluster information base (CIB) and the running cluster, to change
// resource meta attributes and location constraints, and the OCF agent IPaddr2 to restart the
// cluster's IP address. Every command is judged by its exit status; the output of two is read.
// Changes of the CIB are made under HA resource lock 10 ("/tmp/ha/.ha.crm_operation.lock").
#pragma once

#include <cstdint>
#include <set>
#include <string>

// The location-constraint rules: each forbids "DUMMY_START" on one node.
enum HA_RULE_TYPE : int32_t {
    HA_RULE_SYNC_DONE = 0,    // "RULE_SYNC_DONE"
    HA_RULE_SPACE_SYNC = 1,   // "RULE_SPACE_SYNC"
    HA_RULE_SERV_FAIL = 2,    // "RULE_SERV_FAIL"
    HA_RULE_MEMSIZE = 3,      // "RULE_MEMSIZE"
    HA_RULE_PING_SERVER = 4,  // "RULE_PING_SERVER"
    HA_RULE_STANDBY = 5,      // "RULE_SB_<host name>": one per node
    HA_RULE_VER_MISMATCH = 6, // "RULE_VER_MISMATCH"
};
inline constexpr int32_t HA_RULE_COUNT = 7;

// Size of the buffer HACrmGetRuleId writes into.
inline constexpr int32_t HA_CRM_ID_SIZE = 1024;

// ---- Queries of the CIB (one cibadmin each; a command that fails or cannot run finds nothing) ----

// 1 unless the resource carries is-managed "false" (also when cibadmin cannot run).
int32_t HACrmIsResourceManaged(const char *resourceId);
// 1 when the resource has a "target-role" meta attribute.
int32_t HACrmIsTargetRoleExist(const char *resourceId);
// 1 when a location constraint with that id exists.
int32_t HACrmIsLocationExist(const char *constraintId);
// 1 when the node's (HA_NODE_TYPE) status holds a fail-count attribute.
int32_t HACrmHasFailedOperation(int32_t nodeType);
// 1 when the CIB has a node element for the node.
int32_t HACrmIsNodeExist(int32_t nodeType);
// 1 when the rule's constraint exists for the node; 0 at once for the remote node while only one
// host is online and the other down (cluster status 5).
int32_t HACrmIsConstraintExist(int32_t nodeType, int32_t ruleType);
// 1 when the constraint of any of the seven rules exists for the node.
int32_t HACrmHasNodeConstraint(int32_t nodeType);
// Increments the CIB's admin epoch: cibadmin's exit code, or -1.
int32_t HACrmBumpAdminEpoch(void);

// ---- Questions to the running cluster ----

// 1 when the resource runs on the host, or with a NULL host anywhere; 0 otherwise, while the
// cluster stack does not run, and for a NULL resource (recording 0x0D00).
int32_t HACrmIsResourceOnNode(const char *hostname, const char *resourceId);
// HACrmIsResourceOnNode(NULL, resourceId).
int32_t HACrmIsResourceRunning(const char *resourceId);
// The number of cluster nodes whose state is not "lost", with `nodes` replaced by their host names;
// -1 with `nodes` unchanged when crm_node cannot list them.
int32_t HACrmListNodes(std::set<std::string> &nodes);

// ---- Constraints ----

// The id of the rule (the standby rule's formed with the host name) into buffer (HA_CRM_ID_SIZE
// bytes): 1 when written, 0 for an unknown rule, the standby rule without host name or an id that
// does not fit.
int32_t HACrmGetRuleId(char *buffer, int32_t ruleType, const char *hostname);
// Adds (addFlag 1) or removes (any other value) the rule's constraint for the node and waits for
// the CIB to show it: 0, or -1 when no id can be formed or the needed host name is not found.
int32_t HACrmSetConstraint(int32_t addFlag, int32_t nodeType, int32_t ruleType);
// Removes the constraints of all seven rules of the node: 0.
int32_t HACrmRemoveConstraints(int32_t nodeType);
// Removes the leftovers of earlier operations (the cli- constraints of "DUMMY_START", the
// target-role of "INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST" and "DRBD", DRBD's is-managed): 0.
int32_t HACrmCleanState(void);

// ---- The cluster IP address (resource "IP") ----

// Runs the IPaddr2 agent with "stop" (non-zero flag) or "start": 1 when it exited with 0, else 0.
int32_t HACrmRunIPAgent(int32_t stopFlag);
// Sets "IP"'s is-managed to "true" (1) or "false" (0) and waits for the CIB to show it: 0.
int32_t HACrmSetIPManaged(int32_t managedFlag);
// 1 when "IP" carries is-managed "false".
int32_t HACrmIsIPUnmanaged(void);
// HACrmSetIPManaged(0) and HACrmSetIPManaged(1), logged.
int32_t HACrmUnmanageIP(void);
int32_t HACrmManageIP(void);
// Takes the cluster IP address down and up again with the resource unmanaged meanwhile: 0, or -1
// when the agent's stop or start failed (the resource then stays unmanaged).
int32_t HACrmRestartIP(void);

// ---- Shared retry ----

// A single-argument check of the CIB: HACrmIsLocationExist, HACrmIsTargetRoleExist or
// HACrmIsResourceManaged.
typedef int32_t (*HA_CRM_CHECK)(const char *name);

// Runs the vector (argument 0 first, NULL last) and asks check(name) up to five times, 3 s apart,
// until it answers `expected`: 1 when it did, 0 after "check %s timeout".
int32_t HACrmRetryUntil(const char *name, HA_CRM_CHECK check, int32_t expected, char *const argv[]);
