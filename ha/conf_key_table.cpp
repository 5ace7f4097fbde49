/*
 * Fills the key table that conf_internal.h declares, one row per real configuration type. Each row
 * pairs the key text with the width and offset of its field in HA_CONF, and the compiler works
 * these out from the structure. ConfKeyText builds key names from these rows and ConfField finds
 * fields with them. A per-LAN row holds one element's width and the first element's offset, so LAN
 * n lies n widths further on.
 */
#include "conf_internal.h"

namespace ha {

// A plain field's whole size, so the width counts the NUL as the header says: a char[64] field
// gives 64.
#define HA_CONF_KEY(key, field)                                                                              \
    {                                                                                                        \
        key, static_cast<int32_t>(sizeof(HA_CONF::field)), offsetof(HA_CONF, field)                          \
    }
// A per-LAN field is an array of strings: sizeof of element 0 is one LAN's width, and offsetof
// gives element 0's start. For example, char[12][16] gives width 16, and index 3 lies 48 bytes
// past the offset.
#define HA_CONF_LAN_KEY(key, field)                                                                          \
    {                                                                                                        \
        key, static_cast<int32_t>(sizeof(HA_CONF::field[0])), offsetof(HA_CONF, field)                       \
    }

// Rows must stay in real-type order, since lookups index by type with no search; a moved or
// dropped row shifts every key after it. Keys ending in '_' take the LAN index directly, so
// "ha_mac_" with index 2 reads "ha_mac_2".
const ConfKey kConfKeys[HA_CONF_REAL_TYPE_COUNT] = {
    HA_CONF_KEY("drbd_if", szDrbdIf),
    HA_CONF_KEY("drbd_if_origin", szDrbdIfOrigin),
    HA_CONF_KEY("drbd_ip0", szDrbdIp0),
    HA_CONF_KEY("drbd_ip1", szDrbdIp1),
    HA_CONF_KEY("drbd_netmask", szDrbdNetmask),
    HA_CONF_KEY("drbd_bond_mode_origin", szDrbdBondModeOrigin),
    HA_CONF_KEY("drbd_mtu_origin", szDrbdMtuOrigin),
    HA_CONF_KEY("host0", szHost0),
    HA_CONF_KEY("host1", szHost1),
    HA_CONF_KEY("ip0", szIp0),
    HA_CONF_KEY("ip1", szIp1),
    HA_CONF_KEY("ping_serv_ip", szPingServIp),
    HA_CONF_KEY("corosync_key", szCorosyncKey),
    HA_CONF_KEY("ha_sn", szHaSn),
    HA_CONF_KEY("ha_sn_custom", szHaSnCustom),
    HA_CONF_KEY("ha_model", szHaModel),
    HA_CONF_KEY("ha_unique", szHaUnique),
    HA_CONF_KEY("ha_hostname", szHaHostname),
    HA_CONF_KEY("ha_if_main", szHaIfMain),
    HA_CONF_KEY("ha_gateway", szHaGateway),
    HA_CONF_KEY("begin_time", szBeginTime),
    HA_CONF_KEY("is_hybrid", szIsHybrid),
    HA_CONF_KEY("model_group", szModelGroup),
    HA_CONF_KEY("model0", szModel0),
    HA_CONF_KEY("model1", szModel1),
    HA_CONF_KEY("maxdisks0", szMaxdisks0),
    HA_CONF_KEY("maxdisks1", szMaxdisks1),
    HA_CONF_KEY("sn0", szSn0),
    HA_CONF_KEY("sn1", szSn1),
    HA_CONF_KEY("lan_num", szLanNum),
    HA_CONF_LAN_KEY("ha_if", rgszHaIf),
    HA_CONF_LAN_KEY("ha_ip", rgszHaIp),
    HA_CONF_LAN_KEY("ha_netmask", rgszHaNetmask),
    HA_CONF_LAN_KEY("ha_if_enabled", rgszHaIfEnabled),
    HA_CONF_LAN_KEY("ha_bond_if", rgszHaBondIf),
    HA_CONF_LAN_KEY("ha_bond_ip", rgszHaBondIp),
    HA_CONF_LAN_KEY("ha_bond_netmask", rgszHaBondNetmask),
    HA_CONF_LAN_KEY("ha_bond_if_enabled", rgszHaBondIfEnabled),
    HA_CONF_LAN_KEY("ha_mac_", rgszHaMac),
    HA_CONF_LAN_KEY("mac0_", rgszMac0),
    HA_CONF_LAN_KEY("mac1_", rgszMac1),
};

#undef HA_CONF_KEY
#undef HA_CONF_LAN_KEY

} // namespace ha
