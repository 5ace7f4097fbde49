// The two cluster questions on a device (marker files under /tmp, the model's and the run-time
// switches) and the library's log format.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "ha.h"
#include "sandbox.h"

namespace {

// One device setup for the status test: which markers exist before the run, the two switch values,
// and the expected answers. The third field of `expected` is whether the not-running marker exists
// after the run. A run that answers 0 is expected to leave that marker behind, even where none was
// planted.
struct StatusCase {
    const char *name;
    bool running;        // "/tmp/.ha.running" is a regular file
    bool runningDir;     // ... is a directory instead
    bool notRunning;     // "/tmp/.ha.not.running" exists
    bool roleActive;     // "/tmp/ha_role_active" exists
    std::optional<std::string> supportHa;  // value of "support_ha" (nullopt: no file)
    std::optional<std::string> runHa;      // value of "runha" (nullopt: no file)
    const char *expected;                  // "HAIsRunning HAIsRoleActive notRunningMarkerAfter"
};

// The five paths are removed first because the same Device serves every case. Without this, a
// marker or switch from an earlier case, or a not-running marker left by an earlier run, would
// decide the next case.
void Describe(sandbox::Device &dev, const StatusCase &c)
{
    for (const char *path : {"/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/ha_role_active",
                             "/etc.defaults/vexainfo.conf", "/etc/vexainfo.conf"}) {
        if (dev.exists(path))
            dev.remove(path);
    }
    if (c.running)
        dev.file("/tmp/.ha.running", "");
    // Puts a directory, not a file, at the running marker's name. The "directory is no marker" row
    // expects the switches to decide, giving 1.
    if (c.runningDir)
        dev.dir("/tmp/.ha.running");
    if (c.notRunning)
        dev.file("/tmp/.ha.not.running", "");
    if (c.roleActive)
        dev.file("/tmp/ha_role_active", "");
    // `support_ha` goes into the defaults file and `runha` into the other one. Here the values are
    // quoted; the second test writes them unquoted.
    if (c.supportHa)
        dev.file("/etc.defaults/vexainfo.conf", "support_ha=\"" + *c.supportHa + "\"\n");
    if (c.runHa)
        dev.file("/etc/vexainfo.conf", "runha=\"" + *c.runHa + "\"\n");
}

TEST(HaStatusSandbox, RunningAndActiveFromMarkersAndSwitches)
{
    SANDBOX_REQUIRE();
    // Traces: in "running marker wins over not-running" the regular running file gives 1 despite
    // the "no" switches. There is no role marker, so active is 0, and the planted not-running
    // marker stays (1). In "not-running marker wins over switches" the role marker exists, yet
    // active is 0, so the role answer also needs a running answer. In "both switches, mixed case",
    // YES/Yes count as yes.
    const StatusCase cases[] = {
        {"running marker", true, false, false, true, std::nullopt, std::nullopt, "1 1 0"},
        {"running marker wins over not-running", true, false, true, false, "no", "no", "1 0 1"},
        {"not-running marker wins over switches", false, false, true, true, "yes", "yes", "0 0 1"},
        {"both switches, mixed case", false, false, false, true, "YES", "Yes", "1 1 0"},
        {"directory is no marker", false, true, false, false, "yes", "yes", "1 0 0"},
        {"runha absent", false, false, false, true, "yes", std::nullopt, "0 0 1"},
        {"model without support", false, false, false, false, "no", "yes", "0 0 1"},
        {"no configuration at all", false, false, false, false, std::nullopt, std::nullopt, "0 0 1"},
    };
    sandbox::Device dev;
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Describe(dev, c);
        // The lambda's printed text comes back in `r.out` and its return value is the exit code.
        // Returning 0 keeps that code apart from the two answers.
        sandbox::Result r = dev.run([] {
            int running = HAIsRunning();
            int active = HAIsRoleActive();
            std::printf("%d %d", running, active);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // The run's two answers plus whether the not-running marker exists now, compared as one
        // string such as "1 1 0".
        EXPECT_EQ(r.out + " " + (dev.exists("/tmp/.ha.not.running") ? "1" : "0"), c.expected);
    }
}

// Markers that someone other than root put under the names: none of them counts.
TEST(HaStatusSandbox, MarkersCountOnlyWhenRootMadeThem)
{
    SANDBOX_REQUIRE();
    // `kOtherUsersFile` plants a regular file owned by uid 1000. `kLinkToRootsFile` plants a
    // symlink at the marker's name pointing at a root-owned file, so a link is rejected even when
    // its target would pass.
    enum class Planted { kOtherUsersFile, kLinkToRootsFile };
    struct {
        const char *name;
        const char *path;
        Planted planted;
        // Needed for the role-marker rows. `HAIsRoleActive` answers 0 while nothing says the
        // service runs, so without root's running marker these rows could not tell an ignored role
        // marker from a stopped service.
        bool rootRunningMarker; // root's own "/tmp/.ha.running" besides
        const char *switches;   // "support_ha" and "runha" both hold this
        const char *expected;   // "HAIsRunning HAIsRoleActive"
    } cases[] = {
        {"other user's running marker", "/tmp/.ha.running", Planted::kOtherUsersFile, false, "no", "0 0"},
        {"running marker linked to root's file", "/tmp/.ha.running", Planted::kLinkToRootsFile, false, "no",
         "0 0"},
        {"other user's not-running marker", "/tmp/.ha.not.running", Planted::kOtherUsersFile, false, "yes",
         "1 0"},
        {"other user's role marker", "/tmp/ha_role_active", Planted::kOtherUsersFile, true, "no", "1 0"},
        {"role marker linked to root's file", "/tmp/ha_role_active", Planted::kLinkToRootsFile, true, "no",
         "1 0"},
    };
    // Expectations: an ignored running marker leaves the "no" switches to give "0 0". An ignored
    // not-running marker lets the "yes" switches give 1. An ignored role marker leaves active at
    // 0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Device per case, so nothing from the previous case needs removing.
        sandbox::Device dev;
        dev.file("/etc.defaults/vexainfo.conf", std::string("support_ha=") + c.switches + "\n")
            .file("/etc/vexainfo.conf", std::string("runha=") + c.switches + "\n");
        if (c.rootRunningMarker)
            dev.file("/tmp/.ha.running", "");
        if (c.planted == Planted::kOtherUsersFile) {
            dev.file(c.path, "");
            // `host_path` names the planted file on the host, where its owner and group are set to
            // 1000. The assertion stops the case if the test process may not change owners.
            ASSERT_EQ(lchown(dev.host_path(c.path).c_str(), 1000, 1000), 0);
        } else {
            dev.file("/etc/roots-own", "").symlink(c.path, "/etc/roots-own");
        }
        sandbox::Result r = dev.run([] {
            int running = HAIsRunning();
            int active = HAIsRoleActive();
            std::printf("%d %d", running, active);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
    }
}

// A first answer of 0 leaves the not-running marker. As long as it stays, switching `runha` to yes
// changes nothing. Only removing the marker lets the switches be read again.
TEST(HaStatusSandbox, ANoIsRememberedUntilTheMarkerGoes)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/etc.defaults/vexainfo.conf", "support_ha=yes\n").file("/etc/vexainfo.conf", "runha=no\n");
    // Only an exit code of 1 counts as 1; any other exit code, or a run that did not exit
    // normally, counts as 0.
    auto ask = [&dev] {
        sandbox::Result r = dev.run([] { return HAIsRunning(); });
        return r.exited_with(1) ? 1 : 0;
    };
    EXPECT_EQ(ask(), 0);
    dev.file("/etc/vexainfo.conf", "runha=yes\n");
    EXPECT_EQ(ask(), 0) << "the marker answers before the switches are read again";
    dev.remove("/tmp/.ha.not.running");
    EXPECT_EQ(ask(), 1);
}

TEST(HaStatusSandbox, LogCarriesPriorityAndUserFacility)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        // The process's default facility is set to `LOG_DAEMON`, yet the line is expected under
        // `LOG_USER`. The facility must therefore come from `HALog` itself.
        openlog(nullptr, 0, LOG_DAEMON);
        HALog(LOG_WARNING, "[HA-%s] %s:%d: %s", "WARN", "file.cpp", 7, "text");
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Exactly one line, so `HALog` adds no extra messages.
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].severity, LOG_WARNING);
    EXPECT_EQ(r.log[0].facility, LOG_USER);
    EXPECT_EQ(r.log[0].message, "[HA-WARN] file.cpp:7: text");
}

} // namespace
