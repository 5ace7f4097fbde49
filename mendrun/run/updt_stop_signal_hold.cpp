#include <signal.h>

#include <cstdio>
#include <ctime>

#include "core.h"
#include "stop_signal_hold.h"
#include "progress.h"

namespace {
// The first signal a hold took off: the process's, as its signals are.
int g_iTaken = 0;
} // namespace

void UpdtStopSignalHold::Hold()
{
    if (m_fHolding) {
        return;
    }
    sigset_t current;
    sigemptyset(&current);
    sigprocmask(SIG_BLOCK, nullptr, &current);
    sigemptyset(&m_held);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        // One already blocked stays the caller's business; an ignored one, blocked, would be kept
        // pending and then taken for a stop the process was never going to obey.
        struct sigaction sa {};
        if (sigismember(&current, iSignal) == 1 || sigaction(iSignal, nullptr, &sa) != 0 ||
            sa.sa_handler == SIG_IGN) {
            continue;
        }
        sigaddset(&m_held, iSignal);
    }
    m_fHolding = sigprocmask(SIG_BLOCK, &m_held, &m_before) == 0;
    // Every program the run starts meanwhile ignores them: a shutdown's SIGTERM to every process
    // would otherwise cut a step the run waits for (a mount, a sync, a checksum, a copy) and leave
    // the flash, the boot partition and the volume disagreeing.
    VLIBCProcStopSignalsHold(m_fHolding ? 1 : 0);
}

int UpdtStopSignalHold::Pending() const
{
    if (!m_fHolding) {
        return 0;
    }
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0) {
        return 0;
    }
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        if (sigismember(&m_held, iSignal) == 1 && sigismember(&pending, iSignal) == 1) {
            return iSignal;
        }
    }
    return 0;
}

void UpdtStopSignalHold::Release()
{
    if (!m_fHolding) {
        return;
    }
    // Taken off before the mask opens: let through now, a signal would end the process before
    // the run reported what became of the update.
    const struct timespec now = {0, 0};
    for (int iSignal; (iSignal = sigtimedwait(&m_held, nullptr, &now)) > 0;) {
        if (g_iTaken == 0) {
            g_iTaken = iSignal;
            UPDT_LOG("interrupted by signal %d", iSignal);
        }
    }
    sigprocmask(SIG_SETMASK, &m_before, nullptr);
    VLIBCProcStopSignalsHold(0);
    m_fHolding = false;
}

void UpdtStopSignalHold::Obey()
{
    if (!m_fHolding) {
        return;
    }
    // Children started from here on take the signals as the caller left them; a held one still
    // pending is delivered as the mask opens, and its default action ends the process there.
    VLIBCProcStopSignalsHold(0);
    m_fHolding = false;
    sigprocmask(SIG_SETMASK, &m_before, nullptr);
}

void UpdtStopSignalRedeliver()
{
    if (g_iTaken == 0) {
        return;
    }
    // A process ended by a signal writes out nothing it buffered.
    std::fflush(nullptr);
    raise(g_iTaken);
}
