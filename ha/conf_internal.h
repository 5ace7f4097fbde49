// The key table of the cluster configuration, shared by the configuration operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ha_internal.h"

namespace ha {

// One real configuration type: its key (per-LAN types add the LAN index), the width of its field in
// HA_CONF (NUL included) and where that field (the first of twelve for per-LAN types) lies.
struct ConfKey {
    const char *szKey;
    int32_t cbWidth;
    size_t offset;
};

// Indexed by the real type, 0 to 40.
extern const ConfKey kConfKeys[HA_CONF_REAL_TYPE_COUNT];

inline bool ConfIsRealType(int32_t type)
{
    return type >= 0 && type < HA_CONF_REAL_TYPE_COUNT;
}

inline bool ConfIsLanType(int32_t realType)
{
    return realType >= HA_CONF_FIRST_LAN_TYPE;
}

// The corosync key is a secret: it never goes into the world-readable cache under /tmp.
inline bool ConfIsCacheable(int32_t realType)
{
    return realType != HA_CONF_COROSYNC_KEY;
}

// What lies at the cache's path. The cache is in world-writable /tmp, where anyone can put a file
// of their own (or a link) first: only a file that passes the shared check for a file the running
// user keeps for itself (a regular file of root's or of the effective user's that nobody else may
// write, with one name, not a link) is a cache to read and write.
enum class ConfCache { kNone, kOwn, kForeign };

// Opens the cache's path for reading without following a link or waiting on a FIFO, and judges the
// open file itself. With pFd, a cache of our own stays open there for reading (else *pFd is -1);
// with NULL it is only looked at. A foreign cache is logged once per process.
ConfCache ConfCacheOpen(int *pFd);

// HAConfReadKey on a stream already open (read to its end; the stream stays open).
int32_t ConfReadKeyFrom(FILE *fp, const char *key, char *value);

// Reads one key from a cache of our own, as HAConfReadKey reads a file, through the open that was
// judged: 1 with the value in szValue (HA_CONF_VALUE_SIZE bytes), 0 when there is no cache of ours or
// it does not hold the key.
int32_t ConfCacheReadKey(const char *szKey, char *szValue);

// Writes one key into the cache (VLIBCFileSetKeyValue with the format): 1 when written, 0 when a
// foreign cache stands at the path and cannot be removed, or when the cache's create lost to a name
// planted meanwhile (nobody reads such a cache; the configuration file answers), -1 when our own
// cache could not be made or written (no room); a cache of ours that could not take the value is
// removed, so it never answers an older one. A foreign cache is removed first, so nobody keeps
// reading values older than the configuration, and a missing cache is created with mode 0600.
int32_t ConfCacheSet(const char *szKey, const char *szValue, const char *format);

// A file that a key=value writer is about to write: when nothing is at the path it is created empty
// with mode 0600, since the writers keep an existing file's mode and owner but would give a new one
// a mode others can read, and the configuration holds the cluster's key. A file created here is
// removed again unless Keep() is called, so a failed write leaves no empty file behind.
class PrivateFile {
  public:
    explicit PrivateFile(const char *szPath);
    ~PrivateFile();
    PrivateFile(const PrivateFile &) = delete;
    PrivateFile &operator=(const PrivateFile &) = delete;
    void Keep() { fCreated_ = false; }
    // The create found a name at the path (the file was already there, or one was put there since
    // the caller looked), as opposed to creating it or failing for room or rights.
    bool FoundName() const { return fFoundName_; }

  private:
    const char *szPath_;
    bool fCreated_ = false;
    bool fFoundName_ = false;
};

// The key text of a real type into szKey (HA_CONF_KEY_SIZE bytes): per-LAN types add the LAN
// index. The index is not checked here; each caller holds its own limit.
inline void ConfKeyText(int32_t realType, int32_t index, char *szKey)
{
    if (ConfIsLanType(realType)) {
        std::snprintf(szKey, HA_CONF_KEY_SIZE, "%s%d", kConfKeys[realType].szKey, index);
    } else {
        std::snprintf(szKey, HA_CONF_KEY_SIZE, "%s", kConfKeys[realType].szKey);
    }
}

// Bond interfaces (plain or Open vSwitch bonds) keep their settings under their own types.
inline bool IfIsBond(HA_IF_TYPE kind)
{
    return kind == HA_IF_TYPE_BOND || kind == HA_IF_TYPE_OVS_BOND;
}

// The items of one LAN interface; each has a plain and a bond configuration type.
enum LanItem : int32_t {
    kLanItemIf = 0,
    kLanItemIp = 1,
    kLanItemNetmask = 2,
    kLanItemEnabled = 3,
};

inline int32_t LanItemType(int32_t item, bool fBond)
{
    static constexpr int32_t kTypes[4][2] = {
        {HA_CONF_HA_IF, HA_CONF_HA_BOND_IF},
        {HA_CONF_HA_IP, HA_CONF_HA_BOND_IP},
        {HA_CONF_HA_NETMASK, HA_CONF_HA_BOND_NETMASK},
        {HA_CONF_HA_IF_ENABLED, HA_CONF_HA_BOND_IF_ENABLED},
    };
    return kTypes[item][fBond ? 1 : 0];
}

// A configuration value into a fixed buffer: false, and the buffer empty, when it cannot be read.
template <size_t N> bool ConfGetOrEmpty(int32_t type, int32_t index, char (&szValue)[N])
{
    static_assert(N <= INT32_MAX);
    if (HAConfGet(type, index, szValue, static_cast<int32_t>(N)) != 0) {
        szValue[0] = '\0';
        return false;
    }
    return true;
}

// What NodeHostIndex gives when it names neither host0 (0) nor host1 (1).
inline constexpr int32_t kNodeHostOwnUnknown = -1; // this node or the other asked, own name is neither host's
inline constexpr int32_t kNodeHostNone = -2;       // the node type names no host

// Which configured host a node type (HA_NODE_TYPE) means on this node, whose own name is szOwn:
// this node is the host whose name it bears (host0 first), the other node the other host.
inline int32_t NodeHostIndex(int32_t nodeType, const char *szOwn, const char *szHost0, const char *szHost1)
{
    switch (nodeType) {
    case HA_NODE_HOST0:
        return 0;
    case HA_NODE_HOST1:
        return 1;
    case HA_NODE_LOCAL:
    case HA_NODE_REMOTE: {
        int32_t own = 0;
        if (std::strcmp(szOwn, szHost0) == 0) {
            own = 0;
        } else if (std::strcmp(szOwn, szHost1) == 0) {
            own = 1;
        } else {
            return kNodeHostOwnUnknown;
        }
        return nodeType == HA_NODE_LOCAL ? own : 1 - own;
    }
    default:
        return kNodeHostNone;
    }
}

// The field of a real type (and LAN index) in a record.
inline char *ConfField(HA_CONF *conf, int32_t realType, int32_t index)
{
    const ConfKey &k = kConfKeys[realType];
    return reinterpret_cast<char *>(conf) + k.offset + (ConfIsLanType(realType) ? index * k.cbWidth : 0);
}

inline const char *ConfField(const HA_CONF *conf, int32_t realType, int32_t index)
{
    return ConfField(const_cast<HA_CONF *>(conf), realType, index);
}

} // namespace ha
