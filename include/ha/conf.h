// The cluster configuration file and its accessors.
//
// "/usr/vexa/etc/packages/Twinhold/ha.conf" holds key=value lines (written "%s=\"%s\"\n") with
// everything the library knows of the two nodes; "/tmp/.ha.conf" caches the keys read one by one.
// The cache is read and written only as a file of root's or of the running user's own (not a link,
// nobody else may write it, one name); a cache found otherwise is removed when a value is written.
#pragma once

#include <cstdint>

#include "core/hash.h"

inline constexpr const char *HA_CONF_PATH = "/usr/vexa/etc/packages/Twinhold/ha.conf";
inline constexpr const char *HA_CONF_PACKAGE_PATH = "/var/packages/Twinhold/target/etc/ha.conf";
inline constexpr const char *HA_CONF_CACHE_PATH = "/tmp/.ha.conf";

// Configuration types. 0 to 40 are real types, each the index of its key in the key table; 30 to
// 40 exist once per LAN (key "%s%d" with the LAN index 0 to 11). 41 to 48 are virtual types that
// name this node's or the other node's item and stand for host0's or host1's depending on the host
// direction. HA_CONF_TYPE_NONE (49) stands for no type.
enum HA_CONF_TYPE : int32_t {
    HA_CONF_DRBD_IF = 0,               // "drbd_if": heartbeat (replication link) interface
    HA_CONF_DRBD_IF_ORIGIN = 1,        // "drbd_if_origin"
    HA_CONF_DRBD_IP0 = 2,              // "drbd_ip0": replication-link address of host0
    HA_CONF_DRBD_IP1 = 3,              // "drbd_ip1": replication-link address of host1
    HA_CONF_DRBD_NETMASK = 4,          // "drbd_netmask"
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5, // "drbd_bond_mode_origin"
    HA_CONF_DRBD_MTU_ORIGIN = 6,       // "drbd_mtu_origin"
    HA_CONF_HOST0 = 7,                 // "host0": host name of the first node
    HA_CONF_HOST1 = 8,                 // "host1": host name of the second node
    HA_CONF_IP0 = 9,                   // "ip0"
    HA_CONF_IP1 = 10,                  // "ip1"
    HA_CONF_PING_SERV_IP = 11,         // "ping_serv_ip"
    HA_CONF_COROSYNC_KEY = 12,         // "corosync_key": never cached, never saved from HA_CONF
    HA_CONF_HA_SN = 13,                // "ha_sn": the cluster's serial number
    HA_CONF_HA_SN_CUSTOM = 14,         // "ha_sn_custom": the cluster's custom serial number
    HA_CONF_HA_MODEL = 15,             // "ha_model"
    HA_CONF_HA_UNIQUE = 16,            // "ha_unique"
    HA_CONF_HA_HOSTNAME = 17,          // "ha_hostname": the cluster's host name
    HA_CONF_HA_IF_MAIN = 18,           // "ha_if_main": main interface
    HA_CONF_HA_GATEWAY = 19,           // "ha_gateway"
    HA_CONF_BEGIN_TIME = 20,           // "begin_time"
    HA_CONF_IS_HYBRID = 21,            // "is_hybrid": "true" or "false"
    HA_CONF_MODEL_GROUP = 22,          // "model_group"
    HA_CONF_MODEL0 = 23,               // "model0"
    HA_CONF_MODEL1 = 24,               // "model1"
    HA_CONF_MAXDISKS0 = 25,            // "maxdisks0"
    HA_CONF_MAXDISKS1 = 26,            // "maxdisks1"
    HA_CONF_SN0 = 27,                  // "sn0"
    HA_CONF_SN1 = 28,                  // "sn1"
    HA_CONF_LAN_NUM = 29,              // "lan_num"
    HA_CONF_HA_IF = 30,                // "ha_if%d": interface name of a LAN
    HA_CONF_HA_IP = 31,                // "ha_ip%d"
    HA_CONF_HA_NETMASK = 32,           // "ha_netmask%d"
    HA_CONF_HA_IF_ENABLED = 33,        // "ha_if_enabled%d": "true" when in use
    HA_CONF_HA_BOND_IF = 34,           // "ha_bond_if%d"
    HA_CONF_HA_BOND_IP = 35,           // "ha_bond_ip%d"
    HA_CONF_HA_BOND_NETMASK = 36,      // "ha_bond_netmask%d"
    HA_CONF_HA_BOND_IF_ENABLED = 37,   // "ha_bond_if_enabled%d": "true" when in use
    HA_CONF_HA_MAC = 38,               // "ha_mac_%d": the interface's own MAC address
    HA_CONF_MAC0 = 39,                 // "mac0_%d": MAC address on host0
    HA_CONF_MAC1 = 40,                 // "mac1_%d": MAC address on host1
    HA_CONF_LOCAL_DRBD_IP = 41,        // this node's replication-link address (2 or 3)
    HA_CONF_REMOTE_DRBD_IP = 42,       // the other node's (3 or 2)
    HA_CONF_LOCAL_HOST = 43,           // this node's host name (7 or 8)
    HA_CONF_REMOTE_HOST = 44,          // the other node's (8 or 7)
    HA_CONF_LOCAL_IP = 45,             // this node's address (9 or 10)
    HA_CONF_REMOTE_IP = 46,            // the other node's (10 or 9)
    HA_CONF_LOCAL_MAC = 47,            // this node's MAC address of a LAN (39 or 40)
    HA_CONF_REMOTE_MAC = 48,           // the other node's (40 or 39)
    HA_CONF_TYPE_NONE = 49,
};

inline constexpr int32_t HA_CONF_REAL_TYPE_COUNT = 41; // types 0 to 40
inline constexpr int32_t HA_CONF_FIRST_LAN_TYPE = 30;  // types 30 to 40 exist per LAN
inline constexpr int32_t HA_CONF_LAN_COUNT = 12;       // LAN indexes 0 to 11
inline constexpr int32_t HA_CONF_KEY_SIZE = 32;        // key buffer of HAConfKeyName
inline constexpr int32_t HA_CONF_VALUE_SIZE = 1024;    // value buffer of HAConfReadKey

// The whole configuration as one record: one NUL-terminated field per key, as wide as its type
// allows (values are cut to the width - 1 characters on load).
struct HA_CONF {
    char szDrbdIf[16];
    char szDrbdIfOrigin[16];
    char szDrbdIp0[20];
    char szDrbdIp1[20];
    char szDrbdNetmask[20];
    char szDrbdBondModeOrigin[2];
    char szDrbdMtuOrigin[6];
    char szHost0[64];
    char szHost1[64];
    char szIp0[20];
    char szIp1[20];
    char szPingServIp[20];
    char szCorosyncKey[10];
    char szHaSn[36];
    char szHaSnCustom[32];
    char szHaModel[16];
    char szHaUnique[64];
    char szHaHostname[64];
    char szHaIfMain[16];
    char szHaGateway[20];
    char rgszHaIf[HA_CONF_LAN_COUNT][16];
    char rgszHaIp[HA_CONF_LAN_COUNT][20];
    char rgszHaNetmask[HA_CONF_LAN_COUNT][20];
    char rgszHaIfEnabled[HA_CONF_LAN_COUNT][8];
    char rgszHaBondIf[HA_CONF_LAN_COUNT][16];
    char rgszHaBondIp[HA_CONF_LAN_COUNT][20];
    char rgszHaBondNetmask[HA_CONF_LAN_COUNT][20];
    char rgszHaBondIfEnabled[HA_CONF_LAN_COUNT][8];
    char rgszHaMac[HA_CONF_LAN_COUNT][18];
    char rgszMac0[HA_CONF_LAN_COUNT][18];
    char rgszMac1[HA_CONF_LAN_COUNT][18];
    char szBeginTime[32];
    char szIsHybrid[8];
    char szModelGroup[16];
    char szModel0[64];
    char szModel1[64];
    char szMaxdisks0[4];
    char szMaxdisks1[4];
    char szSn0[16];
    char szSn1[16];
    char szLanNum[8];
};
// Types 0 to 19, the eleven per-LAN arrays, types 20 to 29.
static_assert(sizeof(HA_CONF) == 546 + 12 * (16 + 20 + 20 + 8 + 16 + 20 + 20 + 8 + 18 * 3) + 232);

// ---- The configuration file ----

// Reads the value of a real or virtual type (index: the LAN index of per-LAN types) into buffer,
// cut to size - 1 characters, through the cache: 0, or -1 (also when the key is in neither file).
int32_t HAConfGet(int32_t type, int32_t index, char *buffer, int32_t size);
// Writes one value into the configuration file and, for every type but 12, into the cache: 0, or -1.
int32_t HAConfSet(int32_t type, int32_t index, const char *value);
// 1 with the real type of `type` in *realType (virtual types by the host direction), else 0.
int32_t HAConfMapType(int32_t type, int32_t *realType);
// 0 when this node is host0 of the configuration, 1 when it is not, -1 when that cannot be told.
int32_t HAConfGetHostDirection(void);
// The configuration type of a node's host name: node types (HA_NODE_TYPE) 1 this node, 2 the other,
// 3 host0, 4 host1 give 43, 44, 7, 8; anything else HA_CONF_TYPE_NONE.
HA_CONF_TYPE HAConfNodeHostType(int32_t nodeType);
// 1 with the key of a real type (and LAN index) in key (HA_CONF_KEY_SIZE bytes), else 0.
int32_t HAConfKeyName(int32_t realType, int32_t index, char *key);
// 1 when `key` is in the key=value file `path` and its value was copied into value
// (HA_CONF_VALUE_SIZE bytes), else 0.
int32_t HAConfReadKey(const char *path, const char *key, char *value);
// Adds or replaces the key of a real type (LAN index, no upper bound) in a caller's hash for a later
// HAConfHashCommit; *hash may be replaced. 0, or -1.
int32_t HAConfHashSet(VLIBSzHash **hash, int32_t realType, const char *value, int32_t index);
// Writes the hash's keys into the configuration file and deletes the cache: 0, or -1 (also when no
// line changed).
int32_t HAConfHashCommit(VLIBSzHash *hash);
// Reads every key of the configuration file into the record (fields of absent keys keep what they
// held): 0 when at least one value was stored, else -1.
int32_t HAConfLoad(HA_CONF *conf);
// Writes every field of the record but "corosync_key" into the configuration file: 0, or -1.
int32_t HAConfSave(const HA_CONF *conf);
// Puts back the package's copy of the configuration (a file it has to create is made 0600) or,
// without one, empties every value: 0, or -1.
int32_t HAConfReset(void);
// The cluster's serial number (custom 0) or custom serial number (custom non-zero) from the
// configuration, else from the device kernel's file: 0, or -1. A serial that does not fit, from
// either source, leaves the buffer cleared, records 0x0D00 and answers -1.
int32_t HAGetSN(int32_t custom, char *buffer, int32_t size);

// ---- Accessors by meaning ----

// The heartbeat interface ("drbd_if"): 0, or -1.
int32_t HAConfGetHeartbeatIf(char *buffer, int32_t size);
// The cluster's host name ("ha_hostname"): 0, or -1.
int32_t HAConfGetHAHostname(char *buffer, int32_t size);
// Sets the cluster's host name: 0, or -1.
int32_t HAConfSetHAHostname(const char *name);
// This node's (local non-zero) or the other node's host name while the service runs, else the
// system's host name up to its first '.'; size must be at least 64. 0, or -1.
int32_t HAConfGetHostname(char *buffer, int32_t size, int32_t local);
// One item of the LAN entry of an interface name: item 0 name, 1 address, 2 netmask, 3 enabled
// flag, from the bond keys for bond interfaces. 0, or -1.
int32_t HAConfGetIfInfo(int32_t item, const char *ifName, char *buffer, int32_t size);
// The main interface ("ha_if_main"); -1 also when the service does not run.
int32_t HAConfGetMainIf(char *buffer, int32_t size);
// Address, netmask and enabled flag (1 only for exactly "true") of an interface's LAN entry while
// the service runs: 0, or -1.
int32_t HAConfGetIfAddr(const char *ifName, char *address, int32_t addressSize, char *netmask,
                        int32_t netmaskSize, int32_t *enabled);
// The MAC address of a LAN: the configured "ha_mac_%d" while the service runs, else (or when that
// fails) the live address of "ovs_eth%u". 0, or -1.
int32_t HAConfGetMac(int32_t index, char *buffer, int32_t size);
// Stores an interface's LAN entry (name, address and netmask only when enable is 1; the enabled flag
// always) and has the cluster restart its IP resource: 0, or -1.
int32_t HAConfSetIf(const char *ifName, const char *address, const char *netmask, int32_t enable);
// Forgets the other node: "is_hybrid" false, its host name, address and MAC addresses emptied. 0, or -1.
int32_t HAConfClearRemote(void);
