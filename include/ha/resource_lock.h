// HA resource locks: fourteen named exclusive flock(2) locks on fixed files under "/tmp/ha/" that
// serialise work on shared cluster resources between the processes of a node. A lock is held
// through the open stream the caller keeps between lock and unlock; closing that stream (or the
// end of the process) releases it too. The locks are not re-entrant: a second lock of a type that
// this process already holds fails like one held by another process.
#pragma once

#include <cstdint>
#include <cstdio>

// A lock type and its row in the lock table.
enum HA_RESOURCE_LOCK_TYPE : int32_t {
    HA_RESOURCE_LOCK_SPACE = 0,                    // "/tmp/ha/.ha.space.lock"
    HA_RESOURCE_LOCK_HDINFOSET = 1,                // "/tmp/ha/.ha.hdinfoset.lock"
    HA_RESOURCE_LOCK_MDINFOSET = 2,                // "/tmp/ha/.ha.mdinfoset.lock"
    HA_RESOURCE_LOCK_IFINFOSET = 3,                // "/tmp/ha/.ha.ifinfoset.lock"
    HA_RESOURCE_LOCK_NODEINFOSET = 4,              // "/tmp/ha/.ha.nodeinfoset.lock"
    HA_RESOURCE_LOCK_UPGRADE = 5,                  // "/tmp/ha/.ha.upgrade.lock"
    HA_RESOURCE_LOCK_VEXALOG_SEND = 6,             // "/tmp/ha/.ha.vexalog.send.lock"
    HA_RESOURCE_LOCK_SPACE_CHECK_TASK = 7,         // "/tmp/ha/.ha.space.check.task.lock"
    HA_RESOURCE_LOCK_LOAD_OVERVIEW = 8,            // "/tmp/ha/.ha.load_overview.lock"
    HA_RESOURCE_LOCK_LOAD_SPACE = 9,               // "/tmp/ha/.ha.load_space.lock"
    HA_RESOURCE_LOCK_CRM_OPERATION = 10,           // "/tmp/ha/.ha.crm_operation.lock"
    HA_RESOURCE_LOCK_DISK_INFO = 11,               // "/tmp/ha/.ha.disk_info.lock"
    HA_RESOURCE_LOCK_HB_OPERATION = 12,            // "/tmp/ha/.ha.hb_operation.lock"
    HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF = 13, // "/tmp/ha/.ha.user_action_impact_conf.lock"
};

// The row of `type` in the lock table, or -1 when there is none.
int HAResourceLockFind(HA_RESOURCE_LOCK_TYPE type);

// Takes the lock of `type`: 0 with *handle the open, locked stream, or -1 with *handle NULL (also
// for a NULL handle pointer or an unknown type). Tries once and then up to `retries` more times one
// second apart; a negative `retries` tries until the lock is obtained. On failure a stream the
// caller left in *handle is closed.
int HAResourceLock(FILE **handle, HA_RESOURCE_LOCK_TYPE type, int retries);

// Releases the lock held through *handle and closes its stream: 0 with *handle NULL, or -1 when
// there was nothing to release (NULL pointer or NULL stream).
int HAResourceUnlock(FILE **handle);
