#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "ha_internal.h"

namespace {
constexpr int kIoprioWhoProcess = 1;
constexpr uint32_t kIoprioClassShift = 13;
constexpr uint32_t kIoprioBestEffort = 2u << kIoprioClassShift;

// Writes "%d\n" into a /proc file without buffering, so a value the kernel refuses is seen as
// not written rather than hidden in a stream buffer.
bool WriteNumber(const char *szPath, int value)
{
    int fd = open(szPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = dprintf(fd, "%d\n", value) > 0;
    close(fd);
    return ok;
}
} // namespace

void HASetPriority(int nice, int ioPriority, int oomScoreAdj, int oomAdj)
{
    (void)setpriority(PRIO_PROCESS, 0, nice);
    // A value without a class (as a process that never set one reads) goes back as best effort.
    uint32_t u32Io = static_cast<uint32_t>(ioPriority);
    if (u32Io < (1u << kIoprioClassShift)) {
        u32Io |= kIoprioBestEffort;
    }
    (void)syscall(SYS_ioprio_set, kIoprioWhoProcess, getpid(), static_cast<int>(u32Io));

    if (oomScoreAdj == HA_PRIORITY_OOM_UNKNOWN) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
    } else if (WriteNumber("/proc/self/oom_score_adj", oomScoreAdj)) {
        return;
    }
    // Kernels without oom_score_adj still have the older file.
    if (oomAdj == HA_PRIORITY_OOM_UNKNOWN) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
    } else if (WriteNumber("/proc/self/oom_adj", oomAdj)) {
        return;
    }
    HA_ERR_SET(VLIB_ERR_WRITE);
}
