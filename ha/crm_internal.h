// Shared pieces of the cluster-manager driving: the tools' paths, the command runner and host names
// fit for CIB queries.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ha_internal.h"

namespace hacrm {

#define HA_CRM_BIN_DIR "/var/packages/Twinhold/target/usr/bin/"
inline constexpr char kCrm[] = HA_CRM_BIN_DIR "crm";
inline constexpr char kCrmResource[] = HA_CRM_BIN_DIR "crm_resource";
inline constexpr char kCrmNode[] = HA_CRM_BIN_DIR "crm_node";
inline constexpr char kCibadmin[] = HA_CRM_BIN_DIR "cibadmin";
inline constexpr char kCorosyncObjctl[] = HA_CRM_BIN_DIR "corosync-objctl";
#undef HA_CRM_BIN_DIR
inline constexpr char kIPaddr2[] = "/var/packages/Twinhold/target/lib/ocf/resource.d/quenmark/IPaddr2";

// Plain bounded formatting into a 1024-byte text: a longer text is cut.
void FormatCut(char (&szOut)[1024], const char *format, ...) __attribute__((format(printf, 2, 3)));

// Runs the program args[0] with the vector args (argument 0 first) and waits for it: its exit
// code, or -1 when it did not start or did not end by exiting.
int32_t RunWait(std::initializer_list<const char *> args);

// The node's host name (HANodeGetHostname) when it is usable (IsUsableHostname): 1, or 0 when there
// is none or it is not usable (logged). Every host name that goes into a tool's arguments, a CIB
// XPath query or XML text, or a file name comes through here or IsUsableHostname.
int32_t NodeHostname(int32_t nodeType, char (&szHost)[HA_HOSTNAME_SIZE]);

// True when the four resources that make up a started node ("CONF_SYNC", "INFO_SET",
// "CHECKPOINT_LAST", "DRBD") all run on the host; asks no further after the first that does not.
bool CoreResourcesOn(const char *szHost);

// 1 when a host name can go into a tool's argument vector, a quoted XPath or XML value, or a file
// name without changing what they say: not empty, not starting with '-' (a tool would take it for an
// option), and only ASCII letters, digits, '-', '.' and '_' (no quote, markup, blank or '/').
int32_t IsUsableHostname(const char *szHost);

// The message of a refused host name, after its subject.
#define HA_CRM_HOSTNAME_RULE "only letters, digits, '-', '.' and '_' may make it, and not '-' first"

} // namespace hacrm
