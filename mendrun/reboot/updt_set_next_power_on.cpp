#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "progress.h"
#include "reboot.h"

namespace {

// A pid file outlives its daemon, and the kernel hands the pid on: only a process whose own
// command name is "pluxd" is the daemon.
bool IsPluxd(int32_t pid)
{
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%d/comm", static_cast<int>(pid));
    FILE *fp = fopen(szPath, "re");
    if (fp == nullptr) {
        return false;
    }
    char szName[32] = {};
    const bool read = fgets(szName, sizeof szName, fp) != nullptr;
    fclose(fp);
    return read && strcmp(szName, "pluxd\n") == 0;
}

// The daemon owns the power controller while it runs; it must be gone before the schedule is set.
void WaitForPluxd()
{
    const int32_t pid = VLIBCProcPidFileRead(kszPluxdPidFile);
    if (pid <= 0) {
        return;
    }
    int32_t left = 5;
    for (; left > 0 && VLIBCProcAlive(pid); --left) {
        UPDT_LOG("Waiting for pluxd terminatation --- %d", left);
        sleep(1);
    }
    if (left == 0 && VLIBCProcAlive(pid)) {
        if (!IsPluxd(pid)) {
            UPDT_LOG("%s is stale: process %d is not pluxd, no SIGKILL sent.", kszPluxdPidFile,
                     static_cast<int>(pid));
            return;
        }
        UPDT_LOG("Send SIGKILL to Pluxd");
        kill(pid, SIGKILL);
        sleep(3);
    }
}

struct ClockNow {
    int32_t second;
    int32_t minute;
    int32_t hour;
};

// The hardware clock, for a network installation, where the system clock may not be set yet.
bool ReadHardwareClock(ClockNow *pNow)
{
    const int fd = VEXABiosOpen();
    if (fd < 0) {
        UPDT_LOG("Failed to get device.");
        return false;
    }
    UPDT_HW_CLOCK clock{};
    const int rc = ioctl(fd, VEXA_BIOS_GET_CLOCK, &clock);
    close(fd);
    if (rc < 0) {
        UPDT_LOG("Failed to get current time.");
        return false;
    }
    *pNow = {clock.second, clock.minute, clock.hour};
    return true;
}

} // namespace

int UPDTSetNextPowerOn()
{
    WaitForPluxd();

    ClockNow now{};
    int32_t lead;
    if (access("/initrd", F_OK) == 0) {
        // As localtime() would, take the zone as it stands now (localtime_r need not look again).
        tzset();
        const time_t t = time(nullptr);
        tm local{};
        localtime_r(&t, &local);
        now = {local.tm_sec, local.tm_min, local.tm_hour};
        lead = 2;
    } else {
        if (!ReadHardwareClock(&now)) {
            return -1;
        }
        lead = 1;
    }

    int32_t minute = now.minute + lead + (now.second >= 30 ? 1 : 0);
    int32_t hour = now.hour;
    if (minute > 59) {
        minute -= 60;
        hour += 1;
    }
    if (hour > 23) {
        hour -= 24;
    }

    AUTO_POWER_ON_SCHEDULE schedule{};
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), 127};
    if (VEXAExternalAutoPowerOnHwSet(&schedule) != 0) {
        UPDT_LOG("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
