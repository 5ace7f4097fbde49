// The priority bracket for the storage request handlers: raised values inside a bracketed call, the
// caller's own afterwards, and nothing at all for other callers or while the service is stopped.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ha.h"
#include "sandbox.h"

namespace {

constexpr int kBestEffort = 2 << 13;

// Makes this (forked) process's command line start with `name`, as the web server's request
// handlers' do: argv[0] is overwritten in place, which /proc/self/cmdline shows.
bool SetCmdline(const char *name)
{
    size_t room = std::strlen(program_invocation_name);
    size_t len = std::strlen(name);
    if (len > room) {
        return false;
    }
    std::memcpy(program_invocation_name, name, len + 1);
    return true;
}

int ReadProcNumber(const char *path)
{
    int n = INT_MIN;
    std::ifstream in(path);
    in >> n;
    return n;
}

// "nice io oom_score_adj" of this process.
std::string Values()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    long io = syscall(SYS_ioprio_get, 1, getpid());
    return std::to_string(nice) + " " + std::to_string(io) + " " +
           std::to_string(ReadProcNumber("/proc/self/oom_score_adj"));
}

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

void WriteProc(const char *path, int value)
{
    std::ofstream out(path);
    out << value << "\n";
}

// Starts from nice 3, best effort level 4, oom_score_adj 100; prints the values inside a bracket and
// after it.
int BracketProbe(const char *cmdline)
{
    if (!SetCmdline(cmdline)) {
        return 2;
    }
    setpriority(PRIO_PROCESS, 0, 3);
    syscall(SYS_ioprio_set, 1, getpid(), kBestEffort | 4);
    WriteProc("/proc/self/oom_score_adj", 100);
    std::string inside;
    {
        HAPriorityBracket bracket;
        inside = Values();
    }
    std::printf("%s | %s", inside.c_str(), Values().c_str());
    return 0;
}

struct BracketCase {
    const char *name;
    bool running;
    const char *cmdline;
    const char *expected; // "inside | after"
};

TEST(HaPrioritySandbox, BracketRaisesOnlyStorageCallersWhileTheServiceRuns)
{
    SANDBOX_REQUIRE();
    const std::string normal = "3 " + std::to_string(kBestEffort | 4) + " 100";
    const std::string raised = CanLowerOomScore() ? "-15 8192 -900" : "-15 8192 100";
    const BracketCase cases[] = {
        {"storage handler", true, "vexascgi_VEXA.Storage.CGI.Volume", nullptr},
        {"core storage handler", true, "vexascgi_VEXA.Core.Storage.Pool", nullptr},
        {"other character for the final dot", true, "vexascgi_VEXA.Storage.CGI_Volume", "normal"},
        {"prefix only in a later argument", true, "vexascgi", "normal"},
        {"service stopped", false, "vexascgi_VEXA.Storage.CGI.Volume", "normal"},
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
        const char *cmdline = c.cmdline;
        sandbox::Result r = dev.run([cmdline] { return BracketProbe(cmdline); });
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
    sandbox::Result r = dev.run([] {
        if (!SetCmdline("vexascgi_VEXA.Storage.CGI.x")) {
            return 2;
        }
        setpriority(PRIO_PROCESS, 0, 2);
        syscall(SYS_ioprio_set, 1, getpid(), kBestEffort | 6);
        WriteProc("/proc/self/oom_score_adj", 50);
        std::string afterInner;
        {
            HAPriorityBracket outer;
            {
                HAPriorityBracket inner;
            }
            afterInner = Values();
        }
        std::printf("%s | %s", afterInner.c_str(), Values().c_str());
        return 0;
    });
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
