// Standing in for the system's reboot program: a reboot then becomes a power-off followed by a
// scheduled power-on a minute or two later, a full power cycle of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kszRebootProgram[] = "/sbin/reboot";
inline constexpr char kszPoweroffProgram[] = "/sbin/poweroff";
inline constexpr char kszHaltProgram[] = "/sbin/halt";
inline constexpr char kszPluxdPidFile[] = "/var/run/pluxd.pid";

// The hardware clock record of VEXA_BIOS_GET_CLOCK (7 bytes): the current time as plain numbers
// (not BCD); the last four bytes are not used here.
struct UPDT_HW_CLOCK {
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t unused[4];
};
static_assert(sizeof(UPDT_HW_CLOCK) == 7);
static_assert(offsetof(UPDT_HW_CLOCK, minute) == 1 && offsetof(UPDT_HW_CLOCK, hour) == 2);

// Waits for the system-controller daemon to end (killing it after five seconds, when the pid file
// still names a process called "pluxd"), then programs the power controller to switch the machine
// on one to three minutes from now, every day: 0, or -1 when the time cannot be read or the
// schedule cannot be set.
int UPDTSetNextPowerOn();

// Moves the system's reboot program to "/sbin/reboot.bak" and copies "mendrun" from the working
// directory over "/sbin/reboot"; on a running system "/sbin/poweroff" and "/sbin/halt" become
// copies of the saved program. 0; -1 when a file cannot be moved or removed (also when a saved
// program is already there); a copy's exit status (or -1) when it fails. A failed step first puts
// back all the steps before it: the three programs are then as they were.
int UPDTRebootReplace();

// Puts the saved reboot program back, renamed over the replacement (and on a running system
// "/sbin/poweroff" and "/sbin/halt" back as links to it, each made under a temporary name and
// renamed over the program, so a link that fails leaves the program in place). 0; -1 without a
// saved program or when a file cannot be moved or replaced; a link's exit status (or -1) when it
// fails. A missing "/sbin/poweroff" or "/sbin/halt" counts as removed.
int UPDTRebootRestore();

// Started under the name "reboot" (szProgram is argv[0]): schedules the next power-on and, when
// that worked, powers the machine off; 0. -1 when the next power-on could not be set (nothing
// happens then) and for a missing path; 1 for any other name.
int UPDTRebootEntry(const char *szProgram);
