// Standing in for the system's reboot program: a reboot then becomes a power-off followed by a
// scheduled power-on a minute or two later, a full power cycle of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kszRebootProgram[] = "/sbin/reboot";
inline constexpr char kszPoweroffProgram[] = "/sbin/poweroff";
inline constexpr char kszHaltProgram[] = "/sbin/halt";
inline constexpr char kszSbinDir[] = "/sbin";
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

// Replaces the system's reboot program by "mendrun" from the working directory, keeping the
// system's own as "/sbin/reboot.bak" (a second name made by link(2)); on a running system
// "/sbin/poweroff" and "/sbin/halt" become copies of the saved program as "cp -a" makes them: a
// symbolic link (to a multi-call program) a link to the same target, a file a whole copy.
// "/sbin/reboot" becomes a copy of the file "mendrun". Each copy is made under a private name beside
// its program, flushed and renamed over it, and "/sbin" is flushed before the answer: at every
// moment each of the three names holds a whole program, and a success is on disk.
// 0; -1 when a file cannot be named, copied or flushed (also when a saved program other than the
// current one is already there). A failed step first puts back all the steps before it: the three
// programs are then as they were. A saved copy that is a second name of "/sbin/reboot", left by a
// replacement that was cut, is taken as made.
int UPDTRebootReplace();

// Puts the saved reboot program back, renamed over the replacement (and on a running system
// "/sbin/poweroff" and "/sbin/halt" back as links to it, each made under a temporary name and
// renamed over the program, so a link that fails leaves the program in place), then flushes
// "/sbin". 0; -1 without a saved program, when a file cannot be moved or replaced, or when "/sbin"
// cannot be flushed; a link's exit status (or -1) when it fails. A missing "/sbin/poweroff" or
// "/sbin/halt" counts as removed; a saved copy that is a second name of "/sbin/reboot" (a cut
// replacement's) only goes.
int UPDTRebootRestore();

// 1 when both names stand for the same file (links not followed), else 0.
int UPDTRebootSameFile(const char *szA, const char *szB);

// Flushes the directory "/sbin", so the names just given there survive a power cut: 0, or -1
// (logged).
int UPDTRebootFlushSbin();

// Started under the name "reboot" (szProgram is argv[0]): schedules the next power-on and, when
// that worked, powers the machine off; 0. -1 when the next power-on could not be set (nothing
// happens then) and for a missing path; 1 for any other name.
int UPDTRebootEntry(const char *szProgram);
