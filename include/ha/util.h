// Host name and network interface utilities.
#pragma once

#include <cstdint>
#include <string>

// Host names are handled in buffers of this size (at most 63 characters).
inline constexpr int32_t HA_HOSTNAME_SIZE = 64;

// The kind of a network interface, from its name's prefix.
enum HA_IF_TYPE : int32_t {
    HA_IF_TYPE_ETH = 0,      // "eth": plain interface
    HA_IF_TYPE_BOND = 1,     // "bond": bond interface
    HA_IF_TYPE_OVS_ETH = 2,  // "ovs_eth": plain interface under the virtual switch
    HA_IF_TYPE_OVS_BOND = 3, // "ovs_bond": bond interface under the virtual switch
    HA_IF_TYPE_UNKNOWN = 4,  // none of these
};

// An interface name taken apart: its kind and the LAN index its number gives.
struct HA_IF_INFO {
    HA_IF_TYPE kind;
    int32_t index;
};

// The system's host name up to its first '.', read under the shared host-name lock: 1 with the name
// in `name` (64 bytes), 0 when it is empty (name set to ""), -1 with 0x0D00 (NULL buffer), 0x0400
// (lock not obtained) or 0x8100 (the system call failed) recorded.
int HANetLnxGetHostname(char *name);

// The host name the node had before it joined the cluster: the first line of
// "/tmp/.ha.hostname.original" or, when that file cannot be opened or is not root's own (a link,
// another user's, writable by others or with a second name), "/var/lib/ha/ha.hostname.original",
// without its line feed (the files are written with one; kept,
// the name would never match the configured host0 and the node would take itself for the other
// node); when that line is empty or cannot be read, the system's (HANetLnxGetHostname). 1 with the
// name in `name` (64 bytes); 0 or -1 as HANetLnxGetHostname; -1 for a NULL buffer.
int HAGetOriginalHostname(char *name);

// HAGetOriginalHostname as a string, empty when there is none.
std::string HAGetHostnameStr(void);

// The interface kind of `name` by its prefix; HA_IF_TYPE_UNKNOWN (and 0x0D00) for NULL.
HA_IF_TYPE HANetIfTypeGet(const char *name);

// Kind and LAN index (up to two digits after the letters) of an interface name: 0, or -1 (0x0D00
// for NULL, 0xD900 for an unknown kind, a message when there is no number).
int HANetIfParse(const char *name, HA_IF_INFO *out);

// vsnprintf into buffer: the text's length, or -1 when it did not fit or formatting failed.
int HASnprintf(char *buffer, int32_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Formats into `out` (at most 4095 characters) and returns it.
std::string &HAStrFormat(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// readlink of "/proc/<pid>/exe" into buffer (not terminated, as readlink leaves it): 0, or -1.
int HAProcExePathGet(int pid, char *buffer, int32_t size);
