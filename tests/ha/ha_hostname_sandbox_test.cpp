// The node's host names: the system's (without its domain, under the host-name lock) and the one
// it had before it joined the cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ha.h"
#include "sandbox.h"

namespace {

constexpr char kTmpOriginal[] = "/tmp/.ha.hostname.original";
constexpr char kVarOriginal[] = "/var/lib/ha/ha.hostname.original";

bool HostLockHeld()
{
    // The scan ends at the first row whose u32Bit is 0. The host lock counts as held while its row
    // still has an open file or a nonzero reference count.
    for (VLIBFileLockEntry *row = VLIBCFileLockTableGet(); row->u32Bit != 0; ++row) {
        if (row->u32Bit == VLIB_LOCK_HOST) {
            return row->fp != nullptr || row->cRef != 0;
        }
    }
    return false;
}

struct HostCase {
    const char *name;
    const char *system;                 // the system's host name
    std::optional<std::string> tmpFile; // "/tmp/.ha.hostname.original"
    std::optional<std::string> varFile; // "/var/lib/ha/ha.hostname.original"
    // rs and sys come from HANetLnxGetHostname; ro, the first name and the final string come from
    // HAGetOriginalHostname and HAGetHostnameStr.
    const char *expected;               // "<HANetLnxGetHostname> [name] <HAGetOriginalHostname> [name] [str]"
};

sandbox::DeviceOptions OwnUts()
{
    sandbox::DeviceOptions o;
    // A UTS namespace of its own lets sethostname in the run change only the sandbox's host name.
    o.new_uts = true;
    return o;
}

TEST(HaHostnameSandbox, SystemAndOriginalNames)
{
    SANDBOX_REQUIRE();
    const HostCase cases[] = {
        {"domain part dropped", "node-a.example.com", std::nullopt, std::nullopt,
         "1 [node-a] 1 [node-a] [node-a]"},
        {"name starting with a dot", ".example", std::nullopt, std::nullopt, "0 [] 0 [] []"},
        {"/tmp copy first, its line end dropped", "node-a", "before-a\nsecond\n", "var-a\n",
         "1 [node-a] 1 [before-a] [before-a]"},
        {"/var/lib copy without the /tmp one", "node-a", std::nullopt, "var-a",
         "1 [node-a] 1 [var-a] [var-a]"},
        {"empty /tmp copy: the system's, not /var/lib", "node-a.lan", "", "var-a\n",
         "1 [node-a] 1 [node-a] [node-a]"},
        {"empty first line of the /tmp copy", "node-a", "\nlater\n", std::nullopt,
         "1 [node-a] 1 [node-a] [node-a]"},
    };
    sandbox::Device dev(OwnUts());
    dev.dir("/run/vexasdk/lock");
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one device, so files left by the previous case are removed first.
        for (const char *path : {kTmpOriginal, kVarOriginal}) {
            if (dev.exists(path)) {
                dev.remove(path);
            }
        }
        if (c.tmpFile) {
            dev.file(kTmpOriginal, *c.tmpFile);
        }
        if (c.varFile) {
            dev.file(kVarOriginal, *c.varFile);
        }
        const char *system = c.system;
        sandbox::Result r = dev.run([system] {
            if (sethostname(system, std::strlen(system)) != 0) {
                return 2;
            }
            char sys[64];
            // Filling the buffer with 'x' makes a missing terminator show up in the printed name.
            std::memset(sys, 'x', sizeof(sys));
            int rs = HANetLnxGetHostname(sys);
            // Exit 3 means HANetLnxGetHostname returned without releasing the host-name lock.
            if (HostLockHeld()) {
                return 3;
            }
            char orig[64] = {};
            int ro = HAGetOriginalHostname(orig);
            std::printf("%d [%s] %d [%s] [%s]", rs, sys, ro, orig, HAGetHostnameStr().c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(HaHostnameSandbox, FailuresAreRecordedAndLogged)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev(OwnUts());
    // Without the lock directory the host-name lock cannot be taken.
    sandbox::Result r = dev.run([] {
        // On failure the buffer must keep "unchanged".
        char name[64] = "unchanged";
        int rs = HANetLnxGetHostname(name);
        std::printf("%d %#x %s|", rs, VLIBCErrGet(), name);
        rs = HANetLnxGetHostname(nullptr);
        std::printf("%d %#x|", rs, VLIBCErrGet());
        rs = HAGetOriginalHostname(name);
        std::printf("%d|", rs);
        rs = HAGetOriginalHostname(nullptr);
        std::printf("%d", rs);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // The failed lock leaves the caller's buffer as it was. The null argument records a different
    // error code from the lock failure.
    EXPECT_EQ(r.out, "-1 0x400 unchanged|-1 0xd00|-1|-1");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].severity, LOG_ERR);
    // The original-name failure is logged once, carrying the inner error's code and source
    // location. The second log line comes from one of the null-argument calls.
    EXPECT_THAT(r.log[0].message,
                testing::MatchesRegex("\\[HA-ERROR\\] ha_get_original_hostname\\.cpp:[0-9]+: Failed to get "
                                      "hostname\\.\\[0x0400 ha_net_lnx_get_hostname\\.cpp:[0-9]+\\]"));
    EXPECT_THAT(r.log[1].message, testing::MatchesRegex(".*\\.cpp:[0-9]+: Bad parameter\\."));
}

} // namespace
