// The cluster as it runs on this node: whether the cluster daemons run, the progress of binding the
// second node and of unbinding it ("/tmp/.ha.status"), whether an address belongs to the cluster,
// the LAN interfaces the cluster uses, the environment for the cluster package's tools, and two
// file helpers.
#pragma once

#include <cstdint>

// One LAN interface the cluster uses, as HAGetLanIfList fills it; each field NUL-terminated.
struct HA_LAN_IF {
    char szIf[16];      // interface name
    char szIp[20];      // address
    char szNetmask[20]; // netmask
};
static_assert(sizeof(HA_LAN_IF) == 56);

// The number of entries every caller of HAGetLanIfList provides.
inline constexpr int32_t HA_LAN_IF_COUNT = 12;

// The binding progress that ends a binding; any other "BINDING" value means one is under way.
inline constexpr int32_t HA_BINDING_DONE = 7;

// 1 when "/var/run/corosync.pid" names a live process, else 0. Should others be able to put names
// into that directory, only a pid file of root's own counts.
int32_t HAIsCorosyncRunning(void);
// 1 when "/var/run/pacemaker.pid" names a live process, else 0 (the same rule).
int32_t HAIsPacemakerRunning(void);
// 1 when both cluster daemons run, else 0 (a message when only one of them runs).
int32_t HAIsClusterStackRunning(void);

// The "BINDING" ("UNBINDING") number of "/tmp/.ha.status": 0 with it in *progress (0 for text that
// is no number), or -1 with *progress 0 when the key or the file is missing. A status file that is
// not root's own (a link, another user's, writable by others or with a second name) counts as
// missing.
int32_t HAGetBindingProgress(int32_t *progress);
int32_t HAGetUnbindingProgress(int32_t *progress);
// Stores the number as "BINDING" ("UNBINDING") in "/tmp/.ha.status", made when missing: 0, or -1.
int32_t HASetBindingProgress(int32_t progress);
int32_t HASetUnbindingProgress(int32_t progress);

// 1 when this node is being bound as the passive node or a binding is under way, else 0.
int32_t HAIsBinding(void);

// 1 when the service runs and `address` is a line of "/var/lib/ha//ip.local" or
// "/var/lib/ha//ip.remote" (blanks around it ignored, letter case counts), else 0.
int32_t HAIsClusterIp(const char *address);

// Fills the list with the plain and bond LAN interfaces the configuration marks as in use, in LAN
// order (a LAN with both in use gives two entries; entries past the twelfth are not filled). The
// number of entries filled, or -1 for a NULL list or a count other than HA_LAN_IF_COUNT.
int32_t HAGetLanIfList(HA_LAN_IF *list, int32_t count);

// Puts the cluster package's tool directories in front of PATH and "/usr/local/bin" at its end
// (each only when missing) and sets OCF_ROOT: 0, or -1.
int32_t HAEnvPathSetup(void);

// 1 when a line of the file, trimmed of blanks, tabs, CR and LF, equals `text`, else 0. In a
// directory others can write, a file that is not root's or the caller's own (a link, writable by
// others, a second name) is not read: 0.
int32_t HAFileHasLine(const char *path, const char *text);

// Takes the first line off the file: it goes into buffer (cut to size - 1 characters, its line feed
// kept when it fits) and the file is rewritten with the rest, owned by the caller with mode 0600,
// flushed with its directory before the answer. 0 (an empty file leaves the buffer untouched), or -1
// with the file unchanged (or, when only the directory cannot be flushed, rewritten). In a directory
// others can write, a file that is not root's or the caller's own (a link, writable by others, a
// second name) is neither read nor replaced: -1 with 0x0900 recorded.
int32_t HAFilePopLine(const char *path, char *buffer, int32_t size);
