// The priority bracket for the storage request handlers: raised values inside a bracketed call, the
// caller's own afterwards, and nothing at all for other callers or while the service is stopped.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ha.h"
#include "sandbox.h"

namespace {

constexpr int kBestEffort = 2 << 13;

// Lowering oom_score_adj takes CAP_SYS_RESOURCE, which some containers withhold; the bracket then
// keeps the old value and the call runs all the same.
bool CanLowerOomScore()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1;
        }
    }
    return false;
}

// Runs the probe program (ha_priority_probe.cpp) with `argv` as its whole command line, as the web
// server's request handlers have theirs; it prints "inside | after".
sandbox::Result Probe(sandbox::Device &dev, const std::vector<std::string> &argv, int depth, int nice,
                      int ioLevel, int oomScoreAdj)
{
    sandbox::RunOptions options;
    options.env = sandbox::default_env();
    options.env->push_back("HA_PRIORITY_PROBE=" + std::to_string(depth) + " " + std::to_string(nice) + " " +
                           std::to_string(ioLevel) + " " + std::to_string(oomScoreAdj));
    return dev.exec_host(HA_PRIORITY_PROBE, argv, options);
}

struct BracketCase {
    const char *name;
    bool running;
    std::vector<std::string> argv;
    const char *expected; // "inside | after"
};

// Starts from nice 3, best effort level 4, oom_score_adj 100; the values inside a bracket and after
// it.
TEST(HaPrioritySandbox, BracketRaisesOnlyStorageCallersWhileTheServiceRuns)
{
    SANDBOX_REQUIRE();
    const std::string normal = "3 " + std::to_string(kBestEffort | 4) + " 100";
    const std::string raised = CanLowerOomScore() ? "-15 8192 -900" : "-15 8192 100";
    const BracketCase cases[] = {
        {"storage handler", true, {"vexascgi_VEXA.Storage.CGI.Volume"}, nullptr},
        {"core storage handler", true, {"vexascgi_VEXA.Core.Storage.Pool", "-x"}, nullptr},
        {"other character for the final dot", true, {"vexascgi_VEXA.Storage.CGI_Volume"}, "normal"},
        {"prefix only across the arguments", true, {"vexascgi", "_VEXA.Storage.CGI.Volume"}, "normal"},
        {"service stopped", false, {"vexascgi_VEXA.Storage.CGI.Volume"}, "normal"},
    };
    sandbox::Device dev;
    for (const BracketCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (dev.exists("/tmp/.ha.running")) {
            dev.remove("/tmp/.ha.running");
        }
        if (c.running) {
            dev.file("/tmp/.ha.running", "");
        }
        sandbox::Result r = Probe(dev, c.argv, 1, 3, 4, 100);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        const std::string inside = c.expected == nullptr ? raised : normal;
        EXPECT_EQ(r.out, inside + " | " + normal);
    }
}

TEST(HaPrioritySandbox, NestedBracketsRestoreTheCallersValuesLast)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/tmp/.ha.running", "");
    sandbox::Result r = Probe(dev, {"vexascgi_VEXA.Storage.CGI.x"}, 2, 2, 6, 50);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, std::string("-15 8192 ") + (CanLowerOomScore() ? "-900" : "50") + " | 2 " +
                         std::to_string(kBestEffort | 6) + " 50");
}

TEST(HaPrioritySandbox, SetAndGetTheFourValues)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        // A saved I/O priority without a class comes back as best effort, level 0.
        HASetPriority(4, 0, 200, INT_MIN);
        int nice = 0, io = 0, scoreAdj = 0, adj = 7;
        int got = HAGetPriority(&nice, &io, &scoreAdj, &adj);
        std::printf("%d %d %d %d %d", got, nice, io, scoreAdj, adj);
        // Nothing known to write: only the failure record tells.
        VLIBCErrSet(0, "", 0);
        HASetPriority(4, kBestEffort, INT_MIN, INT_MIN);
        std::printf(" %#x", VLIBCErrGet());
        VLIBCErrSet(0, "", 0);
        got = HAGetPriority(&nice, nullptr, &scoreAdj, &adj);
        std::printf(" %d %#x", got, VLIBCErrGet());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // oom_adj is not read when oom_score_adj was: it keeps the caller's 7.
    EXPECT_EQ(r.out, "1 4 " + std::to_string(kBestEffort) + " 200 7 0xb00 0 0xd00");
}

} // namespace
