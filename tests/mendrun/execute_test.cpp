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

// The stop signals this test program was started with ignored (a run in the background, under
// nohup), taken before main as the core takes them.
uint64_t StopBit(int iSignal)
{
    return uint64_t{1} << (iSignal - 1);
}

const uint64_t g_u64IgnoredAtStart = [] {
    uint64_t u64Ignored = 0;
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        struct sigaction sa {};
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            u64Ignored |= StopBit(iSignal);
        }
    }
    return u64Ignored;
}();

// The stop signals among the SigIgn and SigBlk lines of a /proc status file.
struct ShellSignals {
    bool fRead = false;
    uint64_t u64Ignored = 0, u64Blocked = 0;
};

ShellSignals ReadShellSignals(const std::string &path)
{
    std::ifstream in(path);
    std::string line, ignored, blocked;
    while (std::getline(in, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            ignored = line.substr(7);
        } else if (line.rfind("SigBlk:", 0) == 0) {
            blocked = line.substr(7);
        }
    }
    ShellSignals shell;
    if (ignored.empty() || blocked.empty()) {
        return shell;
    }
    uint64_t u64Stop = 0;
    for (int iSignal : VLIBC_STOP_SIGNALS) {
        u64Stop |= StopBit(iSignal);
    }
    shell.fRead = true;
    shell.u64Ignored = std::stoull(ignored, nullptr, 16) & u64Stop;
    shell.u64Blocked = std::stoull(blocked, nullptr, 16) & u64Stop;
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
    char szOut[] = "/tmp/execute_test.XXXXXX";
    const int fd = mkstemp(szOut);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = std::string("exec /bin/cp /proc/self/status ") + szOut;
    const int32_t ret = UPDTExecute(cmd.c_str());
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &rgBefore[i], nullptr);
    }
    ASSERT_EQ(ret, 0);
    const ShellSignals shell = ReadShellSignals(szOut);
    std::remove(szOut);
    ASSERT_TRUE(shell.fRead);
    EXPECT_EQ(shell.u64Ignored, g_u64IgnoredAtStart) << "only those ignored at start";
    EXPECT_EQ(shell.u64Blocked, 0u) << "none blocked";
}

// A run started with a stop signal ignored (by nohup, as a script's background job) passes that
// ignore on to the command's shell, though it ignores and holds all four itself meanwhile: a
// hang-up the run survives must not end its commands.
TEST(UPDTExecute, TheShellKeepsWhatTheRunWasStartedWithIgnored)
{
    const struct {
        const char *szName;
        std::vector<int> ignoredAtStart;
    } starts[] = {
        {"nothing ignored", {}},
        {"nohup", {SIGHUP}},
        {"background job", {SIGINT, SIGQUIT}},
        {"all four ignored", {SIGINT, SIGTERM, SIGHUP, SIGQUIT}},
    };
    char szDir[] = "/tmp/execute_test.XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::vector<std::string> probe;
    std::istringstream emulator(EXECUTE_PROBE_EMULATOR);
    for (std::string word; emulator >> word;) {
        probe.push_back(word);
    }
    probe.push_back(EXECUTE_PROBE);
    int iRun = 0;
    for (const auto &start : starts) {
        SCOPED_TRACE(start.szName);
        uint64_t u64AtStart = 0;
        for (int iSignal : start.ignoredAtStart) {
            u64AtStart |= StopBit(iSignal);
        }
        const std::string out = std::string(szDir) + "/status" + std::to_string(iRun++);
        std::vector<std::string> args = probe;
        args.push_back(out);
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int iSignal : VLIBC_STOP_SIGNALS) {
                signal(iSignal, (u64AtStart & StopBit(iSignal)) != 0 ? SIG_IGN : SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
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
