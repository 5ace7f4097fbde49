// The hold of the stop signals around the update's writes, in forked children: what it holds, what a
// signal that came meanwhile does, and the mask it leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core.h"
#include "stop_signal_hold.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs the body in a child with the stop signals at their defaults and nothing blocked; the
// child's wait status. The body's failed checks are its exit code.
int InChild(const std::function<int()> &body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (int iSignal : kStopSignals) {
            signal(iSignal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        _exit(body());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

bool Blocked(int iSignal)
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, iSignal) == 1;
}

// A signal raised while held waits; the release takes it off and opens the mask again, and the
// redelivery then ends the process by that very signal.
TEST(UpdtStopSignalHold, AHeldSignalEndsTheProcessOnlyWhenRedelivered)
{
    for (int iSignal : kStopSignals) {
        SCOPED_TRACE(iSignal);
        const int status = InChild([iSignal] {
            UpdtStopSignalHold hold;
            if (hold.Pending() != 0) {
                return 1;
            }
            hold.Hold();
            for (int i : kStopSignals) {
                if (!Blocked(i)) {
                    return 2;
                }
            }
            raise(iSignal);
            if (hold.Pending() != iSignal) {
                return 3;
            }
            hold.Hold(); // a second hold changes nothing
            hold.Release();
            sigset_t pending;
            sigpending(&pending);
            if (Blocked(iSignal) || sigismember(&pending, iSignal) == 1 || hold.Pending() != 0) {
                return 4;
            }
            UpdtStopSignalRedeliver();
            return 5;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == iSignal) << std::hex << status;
    }
}

// Without a signal nothing is redelivered, and the mask is as before; also when the hold ends
// with its scope. Meanwhile the switch by which the run's children ignore the stop signals is on,
// and the hold's end turns it off.
TEST(UpdtStopSignalHold, WithoutASignalTheRunGoesOnWithTheMaskItHad)
{
    const int status = InChild([] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        {
            UpdtStopSignalHold hold;
            hold.Hold();
            if (!Blocked(SIGTERM)) {
                return 1;
            }
            // Every child started meanwhile ignores the stop signals.
            if (VLIBCProcStopSignalsHeld() != 1) {
                return 3;
            }
        }
        if (Blocked(SIGTERM) || !Blocked(SIGUSR1)) {
            return 2;
        }
        if (VLIBCProcStopSignalsHeld() != 0) {
            return 4;
        }
        UpdtStopSignalRedeliver();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

// A signal the process ignores is not held (a pending one would pass for a stop the process was
// never going to obey), nor one the caller had blocked already: it stays blocked after the hold.
TEST(UpdtStopSignalHold, IgnoredAndAlreadyBlockedSignalsAreLeftAlone)
{
    const int status = InChild([] {
        signal(SIGHUP, SIG_IGN);
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGQUIT);
        sigprocmask(SIG_BLOCK, &quit, nullptr);
        UpdtStopSignalHold hold;
        hold.Hold();
        if (Blocked(SIGHUP)) {
            return 1;
        }
        raise(SIGHUP);
        raise(SIGQUIT);
        if (hold.Pending() != 0) {
            return 2;
        }
        hold.Release();
        if (!Blocked(SIGQUIT)) {
            return 3;
        }
        UpdtStopSignalRedeliver();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
}

} // namespace
