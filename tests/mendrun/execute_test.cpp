#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// The command's shell starts with the stop signals at their defaults, whatever this process
// ignores or holds (while it writes the flash, the run holds them).
TEST(UPDTExecute, TheShellStartsWithTheStopSignalsAtTheirDefaults)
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
    std::ifstream in(szOut);
    std::string line, ignored, blocked;
    while (std::getline(in, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            ignored = line.substr(7);
        } else if (line.rfind("SigBlk:", 0) == 0) {
            blocked = line.substr(7);
        }
    }
    std::remove(szOut);
    ASSERT_FALSE(ignored.empty());
    for (int iSignal : kSignals) {
        const uint64_t bit = uint64_t{1} << (iSignal - 1);
        EXPECT_EQ(std::stoull(ignored, nullptr, 16) & bit, 0u) << iSignal << " ignored";
        EXPECT_EQ(std::stoull(blocked, nullptr, 16) & bit, 0u) << iSignal << " blocked";
    }
}
} // namespace
