#include <signal.h>
#include <spawn.h>

#include "core_internal.h"

namespace {
// The stop signals this process was started with ignored: the command's caller chose that (nohup
// ignores a hang-up, a script's background job the interrupt and quit), and exec passes an ignore
// on, so the programs started here keep it as they would without this process in between. What
// this process later does with the signals itself (a hold while it writes a device, an ignore
// while it waits for a shell) is its own business and reaches no child. Taken before main, so
// before any of that.
sigset_t g_ignoredAtStart;

__attribute__((constructor)) void RecordIgnoredAtStart()
{
    sigemptyset(&g_ignoredAtStart);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        struct sigaction sa {};
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            sigaddset(&g_ignoredAtStart, iSignal);
        }
    }
}
} // namespace

void vlibc::ChildStopSignals(bool fIgnoreAll)
{
    // Actions first, while the mask inherited from the parent still blocks what a hold holds: a
    // signal that reached the child since its fork, pending now, meets the action meant for it
    // (and an ignore drops it) rather than the default action of a moment between the two steps.
    const bool fIgnore = fIgnoreAll || VLIBCProcStopSignalsHeld() != 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        sa.sa_handler = fIgnore || sigismember(&g_ignoredAtStart, iSignal) == 1 ? SIG_IGN : SIG_DFL;
        sigaction(iSignal, &sa, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void VLIBCProcSignalsDefault()
{
    vlibc::ChildStopSignals(false);
}

int32_t VLIBCProcSignalsDefaultSpawnAttr(posix_spawnattr_t *pAttr)
{
    // Under a hold the child must ignore the stop signals, which posix_spawn cannot arrange.
    if (pAttr == nullptr || VLIBCProcStopSignalsHeld() != 0) {
        return -1;
    }
    // posix_spawn can only reset a signal to its default; one ignored at start is left as this
    // process has it, which is ignored unless it has since been caught or reset here.
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        if (sigismember(&g_ignoredAtStart, iSignal) != 1) {
            sigaddset(&reset, iSignal);
        }
    }
    short flags = 0;
    if (posix_spawnattr_getflags(pAttr, &flags) != 0 || posix_spawnattr_setsigmask(pAttr, &none) != 0 ||
        posix_spawnattr_setsigdefault(pAttr, &reset) != 0 ||
        posix_spawnattr_setflags(
            pAttr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
        return -1;
    }
    return 0;
}
