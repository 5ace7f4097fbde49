#include <signal.h>
#include <spawn.h>

#include "core_internal.h"

namespace {
// The signals by which a program is asked to stop (a terminal's interrupt and quit, a hang-up, a
// shutdown's terminate). A caller may hold them for a while (blocked) so that it is never stopped
// half way through writing a device; a program it starts must not inherit that hold, nor anything
// else the caller did with them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int iSignal : kStopSignals) {
        sigaddset(&set, iSignal);
    }
    return set;
}
} // namespace

void VLIBCProcSignalsDefault()
{
    // Actions first: a signal let through by the mask below must meet its default action.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int iSignal : kStopSignals) {
        sigaction(iSignal, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int32_t VLIBCProcSignalsDefaultSpawnAttr(posix_spawnattr_t *pAttr)
{
    if (pAttr == nullptr) {
        return -1;
    }
    sigset_t none;
    sigemptyset(&none);
    const sigset_t stop = StopSignals();
    short flags = 0;
    if (posix_spawnattr_getflags(pAttr, &flags) != 0 || posix_spawnattr_setsigmask(pAttr, &none) != 0 ||
        posix_spawnattr_setsigdefault(pAttr, &stop) != 0 ||
        posix_spawnattr_setflags(
            pAttr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
        return -1;
    }
    return 0;
}
