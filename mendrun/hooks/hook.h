// Update hooks: before an update is installed (-k pre) and after it (-k post) the command runs a
// fixed table of actions that prepare the device for the new system. Each action runs in a child
// process of its own, so nothing it does in memory outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a failed row counts.
inline constexpr int32_t UPDT_HOOK_SOFT = 1; // the failure is only logged
inline constexpr int32_t UPDT_HOOK_HARD = 2; // the failure stops the pre-update table

// One row of a hook table. A table ends with a row without an action.
struct UPDT_HOOK_INFO {
    uint32_t version;    // 0: every build; otherwise builds up to and including this number
    int (*action)(void); // 0 success, anything else failure
    int32_t type;        // UPDT_HOOK_SOFT or UPDT_HOOK_HARD
};

// The two fixed tables, each ended by {0, nullptr, 0}.
extern const UPDT_HOOK_INFO gUpdtPreHookTable[];
extern const UPDT_HOOK_INFO gUpdtPostHookTable[];

// Runs the pre-update table (fPre 1) or the post-update table (anything else) for the build number
// of "/etc.defaults/VERSION". Pre: 0, or the result of the first hard row that failed. Post: 0.
int UPDTHookTableRun(int fPre);

// Runs the rows of pTable up to its end row for the build number: how UPDTHookTableRun walks a
// table, with the same results and messages.
int UPDTHookRowsRun(const UPDT_HOOK_INFO *pTable, int fPre, uint32_t buildNumber);

// 0 when the row does not apply to the build number or its action succeeded; otherwise the
// action's result as UPDTHookActionRun gives it; -1 for a missing row or one without an action.
int UPDTHookRowRun(const UPDT_HOOK_INFO *pRow, uint32_t buildNumber);

// Runs the action in a child with "/dev/null" on its standard streams and waits for it: the
// child's exit status (0 to 255; an action's -1 reads 255), or -1 when no child could be forked,
// the child was ended by a signal or could not be waited for.
int UPDTHookActionRun(int (*action)(void));

// Does nothing: 0.
int UPDTHookNoop(void);

// Re-seals the key vault, found sealed with the legacy device key, with the current one and then
// removes the packages' private copies of the vault library: 0 (also when the vault already has
// the current key), or -1.
int UpdateVexaPKIVaultKey(void);

// On the active node of a healthy running cluster: inserts the update branch into the cluster
// event script, sends the script to the peer and tells the peer "UPDT_PRE". 0 (also when there is
// nothing to do), or -1.
int UPDTPrepareHAPeer(void);

// The sed expression that inserts the peer's update branch before the "STRUCT  \")" line of the
// cluster event script.
const std::string &UPDTHookHandlerSedExpression(void);

// The same branch as it lands in the script: its lines, each with its line end.
const std::string &UPDTHookHandlerBranch(void);

// Writes the rsync daemon target "root@<address>::vexaha_root" of the peer's replication address
// into szTarget (cbTarget bytes): 0, or -1 when the address is no host name or IP address (so it
// cannot turn the target into an option, a local path or a remote-shell target) or the target
// does not fit. An IPv6 address is written in brackets, the only form rsync reads as one host.
int UPDTHookRsyncTarget(const char *szAddress, char *szTarget, size_t cbTarget);
