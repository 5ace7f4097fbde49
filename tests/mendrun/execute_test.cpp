#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/signal_state.h"
#include "core.h"
#include "execute.h"

namespace {
TEST(UPDTExecute, OnlyAZeroExitStatusSucceeds)
{
    const std::pair<const char *, int32_t> cases[] = {
        {"true", 0},
        {"exit 0", 0},
        {"exit 3", -1},
        {"false", -1},
        {"/nonexistent/tool", -1},
        // The shell itself ends by a signal: the exit-status byte would read 0, yet it failed.
        {"kill -KILL $$", -1},
        {"kill -TERM $$", -1},
    };
    for (const auto &[cmd, expected] : cases) {
        EXPECT_EQ(UPDTExecute(cmd), expected) << cmd;
    }
}

TEST(UPDTExecute, MissingCommandFails)
{
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

using signal_state::StopSignalBits;

// The stop signals this test program was started with ignored (a run in the background, under
// nohup), taken before main as the core takes them.
const uint64_t g_u64IgnoredAtStart = signal_state::IgnoredStopSignals();

// The stop signals among the SigIgn and SigBlk lines of a /proc status file.
struct ShellSignals {
    bool fRead = false;
    uint64_t u64Ignored = 0, u64Blocked = 0;
};

ShellSignals ReadShellSignals(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const signal_state::SignalState state = signal_state::ParseSignalState(text.str());
    ShellSignals shell;
    if (!state.fRead) {
        return shell;
    }
    shell.fRead = true;
    shell.u64Ignored = state.u64Ignored & StopSignalBits();
    shell.u64Blocked = state.u64Blocked & StopSignalBits();
    return shell;
}

// Runs a command through UPDTExecute whose shell copies its own /proc status: the runner's
// result in *pRet, and the stop signals the shell had.
ShellSignals RunReportingShell(int32_t *pRet)
{
    char szOut[] = "/tmp/execute_test.XXXXXX";
    const int fd = mkstemp(szOut);
    if (fd < 0) {
        *pRet = -2;
        return {};
    }
    close(fd);
    const std::string cmd = std::string("exec /bin/cp /proc/self/status ") + szOut;
    *pRet = UPDTExecute(cmd.c_str());
    const ShellSignals shell = ReadShellSignals(szOut);
    std::remove(szOut);
    return shell;
}

// The command's shell starts with the stop signals as the run's caller left them, whatever this
// process ignores or holds itself (while it writes the flash, the run holds them): nothing
// blocked, and only those ignored that this program was started with ignored.
TEST(UPDTExecute, TheShellStartsWithTheStopSignalsAsTheRunsCallerLeftThem)
{
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction rgBefore[4]{};
    sigset_t held, maskBefore;
    sigemptyset(&held);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &ignore, &rgBefore[i]);
        sigaddset(&held, kSignals[i]);
    }
    sigprocmask(SIG_BLOCK, &held, &maskBefore);
    int32_t ret = -1;
    const ShellSignals shell = RunReportingShell(&ret);
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &rgBefore[i], nullptr);
    }
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(shell.fRead);
    EXPECT_EQ(shell.u64Ignored, g_u64IgnoredAtStart) << "only those ignored at start";
    EXPECT_EQ(shell.u64Blocked, 0u) << "none blocked";
}

// A run started with a stop signal ignored (by nohup, as a script's background job) passes that
// ignore on to the command's shell, though it ignores and holds all four itself meanwhile: a
// hang-up the run survives must not end its commands.
TEST(UPDTExecute, TheShellKeepsWhatTheRunWasStartedWithIgnored)
{
    char szDir[] = "/tmp/execute_test.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    const std::vector<std::string> probe = signal_state::ProbeCommand(EXECUTE_PROBE_EMULATOR, EXECUTE_PROBE);
    int iRun = 0;
    for (const signal_state::Start &start : signal_state::kStarts) {
        SCOPED_TRACE(start.szName);
        const uint64_t u64AtStart = start.u64IgnoredAtStart;
        const std::string out = std::string(szDir) + "/status" + std::to_string(iRun++);
        std::vector<std::string> args = probe;
        args.push_back(out);
        const pid_t pid = signal_state::StartWithStopSignalsIgnored(args, u64AtStart);
        ASSERT_GE(pid, 0);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
        const ShellSignals shell = ReadShellSignals(out);
        std::remove(out.c_str());
        ASSERT_TRUE(shell.fRead);
        EXPECT_EQ(shell.u64Ignored, u64AtStart) << "only those ignored at start";
        EXPECT_EQ(shell.u64Blocked, 0u) << "none blocked";
    }
    rmdir(szDir);
}
} // namespace

namespace {
// While the run holds the stop signals, the command's shell ignores all four, whatever the run
// was started with: a shutdown's SIGTERM to every process must not cut a step the run waits for.
// A SIGINT that came during the hold stays pending for the run: the ignore the runner keeps while
// the shell runs is not set on a held signal, which would drop it and the run would never obey it.
TEST(UPDTExecute, UnderTheHoldTheShellIgnoresTheStopSignalsAndAHeldOneStaysPending)
{
    sigset_t held, maskBefore;
    sigemptyset(&held);
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        sigaddset(&held, iSignal);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction saIntBefore {};
    ASSERT_EQ(sigaction(SIGINT, &dfl, &saIntBefore), 0);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &held, &maskBefore), 0);
    VLIBCProcStopSignalsHold(1);
    raise(SIGINT);
    int32_t ret = -1;
    const ShellSignals shell = RunReportingShell(&ret);
    VLIBCProcStopSignalsHold(0);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool fIntPending = sigismember(&pending, SIGINT) == 1;
    // The pending SIGINT is taken here rather than let through.
    const struct timespec now = {0, 0};
    sigset_t intOnly;
    sigemptyset(&intOnly);
    sigaddset(&intOnly, SIGINT);
    while (sigtimedwait(&intOnly, nullptr, &now) > 0) {
    }
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    sigaction(SIGINT, &saIntBefore, nullptr);

    ASSERT_EQ(ret, 0);
    EXPECT_TRUE(fIntPending) << "the held SIGINT was dropped";
    ASSERT_TRUE(shell.fRead);
    EXPECT_EQ(shell.u64Ignored, StopSignalBits()) << "all four ignored";
    EXPECT_EQ(shell.u64Blocked, 0u) << "none blocked";
}
} // namespace
