#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "ha_internal.h"

namespace {
constexpr int kIoprioWhoProcess = 1;

// One decimal number from a /proc file; false when there is none.
bool ReadNumber(const char *szPath, int *value)
{
    FILE *fp = std::fopen(szPath, "re");
    if (fp == nullptr) {
        return false;
    }
    int n = 0;
    bool ok = std::fscanf(fp, "%d", &n) == 1;
    std::fclose(fp);
    if (ok) {
        *value = n;
    }
    return ok;
}
} // namespace

int HAGetPriority(int *nice, int *ioPriority, int *oomScoreAdj, int *oomAdj)
{
    if (nice == nullptr || ioPriority == nullptr || oomScoreAdj == nullptr || oomAdj == nullptr) {
        HA_ERR_SET(VLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    *nice = getpriority(PRIO_PROCESS, 0);
    *ioPriority = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, getpid()));
    // Kernels with oom_score_adj need no oom_adj; the older file is only the fallback.
    if (ReadNumber("/proc/self/oom_score_adj", oomScoreAdj)) {
        return 1;
    }
    if (ReadNumber("/proc/self/oom_adj", oomAdj)) {
        return 1;
    }
    HA_ERR_SET(VLIB_ERR_READ);
    return 0;
}
