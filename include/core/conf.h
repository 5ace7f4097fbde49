// Cached model switches: the device's model capabilities ("/etc.defaults/vexainfo.conf") and run-time
// switches ("/etc/vexainfo.conf"), answered 1 or 0. Most answers are kept for the life of the
// process; the dual-head and disaster-recovery answers are also kept across processes in marker
// files under /tmp, which count only when root made them (VLIBCFileIsRootMarker).
#pragma once

#include <cstdint>

// 1 when `key` of "/etc.defaults/vexainfo.conf" reads "yes" in any case; not cached.
int32_t VLIBCConfKeyIsYes(const char *key);

// The compact model family ("portnode"); cached.
int32_t VLIBCConfIsPortnode();

// RAID support ("supportraid"); cached.
int32_t VLIBCConfSupportRaid();

// Dual-head model: "/tmp/.dualhead" or "/tmp/.not.dualhead", else "support_dual_head" (then the
// matching marker is created); cached.
int32_t VLIBCConfSupportDualHead();

// System disaster recovery running: "/tmp/.systemdr.running" or "/tmp/.systemdr.not.running", else
// "runsystemdr" of "/etc/vexainfo.conf" (then the matching marker is created); looked up on every call.
int32_t VLIBCConfSystemDrRunning();

// The power controller is driven through the second serial port ("supportuart2" exactly "yes");
// cached.
int32_t VLIBCConfSupportUart2();
