// The cluster state of this node: daemons by their pid files, binding progress in
// "/tmp/.ha.status", cluster addresses, and the environment for the package's tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ha.h"
#include "ha_test_util.h"
#include "planted.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A pid above any pid_max: no such process.
constexpr char kDeadPid[] = "999999999\n";

TEST(HaStateSandbox, ClusterStackRunsOnlyWithBothDaemons)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::optional<bool> corosync; // pid file of a live (true) or dead (false) process
        std::optional<bool> pacemaker;
        const char *expected; // corosync, pacemaker, stack
        const char *message;  // or nullptr
    };
    const Case cases[] = {
        {"both run", true, true, "1 1 1", nullptr},
        {"only corosync", true, false, "1 0 0",
         "ERROR ha_is_cluster_stack_running.cpp: ERROR. corosync:1. pcmk:0."},
        {"only pacemaker", std::nullopt, true, "0 1 0",
         "ERROR ha_is_cluster_stack_running.cpp: ERROR. corosync:0. pcmk:1."},
        {"neither", false, std::nullopt, "0 0 0", nullptr},
    };
    // A single device serves all cases, so the pid files left by the previous case are removed
    // first.
    sandbox::Device dev;
    dev.dir("/var/run");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *path : {"/var/run/corosync.pid", "/var/run/pacemaker.pid"}) {
            if (dev.exists(path)) {
                dev.remove(path);
            }
        }
        // Only an explicit false writes a dead pid file. nullopt leaves no file at all.
        if (c.corosync == false) {
            dev.file("/var/run/corosync.pid", kDeadPid);
        }
        if (c.pacemaker == false) {
            dev.file("/var/run/pacemaker.pid", kDeadPid);
        }
        // An optional compared with true is false for both nullopt and false, so only an explicit
        // true counts as live.
        const bool liveCorosync = c.corosync == true;
        const bool livePacemaker = c.pacemaker == true;
        sandbox::Result r = dev.run([liveCorosync, livePacemaker] {
            // The run's own process stands in for a live daemon.
            const std::string self = std::to_string(getpid()) + "\n";
            if (liveCorosync) {
                FILE *fp = std::fopen("/var/run/corosync.pid", "w");
                std::fputs(self.c_str(), fp);
                std::fclose(fp);
            }
            if (livePacemaker) {
                FILE *fp = std::fopen("/var/run/pacemaker.pid", "w");
                std::fputs(self.c_str(), fp);
                std::fclose(fp);
            }
            // The daemons are asked one by one before the stack check. The table shows the stack
            // check logs only when exactly one daemon runs, and stays silent when neither does.
            const int corosync = HAIsCorosyncRunning();
            const int pacemaker = HAIsPacemakerRunning();
            std::printf("%d %d %d", corosync, pacemaker, HAIsClusterStackRunning());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        if (c.message) {
            EXPECT_THAT(hatest::Messages(r), ElementsAre(c.message));
        } else {
            EXPECT_THAT(hatest::Messages(r), IsEmpty());
        }
    }
}

TEST(HaStateSandbox, BindingProgressAndBindingUnderWay)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::optional<std::string> status; // "/tmp/.ha.status" (nullopt: none)
        bool passive;                      // "/tmp/.ha_passive_is_binding" exists
        const char *expected;              // get result, progress, HAIsBinding
        const char *messageRegex;          // every message (each call that fails logs), or nullptr
        uid_t passiveOwner = 0;            // of the passive marker: another user's counts for nothing
    };
    // The key is missing while the file exists. The brackets and dots are escaped for the regex,
    // and the line number may be any number.
    const char *kNoBinding = "ERROR ha_binding_progress.cpp: Failed to get binding progress \\[0x2000 "
                             "file_get_key_value\\.cpp:[0-9]+\\]";
    const Case cases[] = {
        {"binding at step 3", "UNBINDING=\"1\"\nBINDING=\"3\"\n", false, "0 3 1", nullptr},
        {"binding done", "BINDING=\"7\"\n", false, "0 7 0", nullptr},
        {"binding done, passive marker", "BINDING=\"7\"\n", true, "0 7 1", nullptr},
        // Met once in the process: the core check says so once.
        {"binding done, another user's passive marker", "BINDING=\"7\"\n", true, "0 7 0",
         ".*file_trust\\.cpp:[0-9]+ /tmp/\\.ha_passive_is_binding is not a file of root's.*taken as absent",
         1000},
        {"no number", "BINDING=\"abc\"\n", false, "0 0 1", nullptr},
        {"status without BINDING", "UNBINDING=\"2\"\n", false, "-1 0 0", kNoBinding},
        // The failure record is the reader's, as for any key=value file that cannot be opened.
        {"no status file", std::nullopt, false, "-1 0 0",
         "ERROR ha_binding_progress.cpp: Failed to get binding progress \\[0x0900 "
         "file_get_key_value\\.cpp:[0-9]+\\]"},
        {"no status file, passive marker", std::nullopt, true, "-1 0 1",
         "ERROR ha_binding_progress.cpp: Failed to get binding progress \\[0x0900 "
         "file_get_key_value\\.cpp:[0-9]+\\]"},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The device is shared across cases, so both files are removed before each case sets up
        // its own.
        for (const char *path : {"/tmp/.ha.status", "/tmp/.ha_passive_is_binding"}) {
            if (dev.exists(path)) {
                dev.remove(path);
            }
        }
        if (c.status) {
            dev.file("/tmp/.ha.status", *c.status);
        }
        if (c.passive) {
            dev.file("/tmp/.ha_passive_is_binding", "");
            // Setting the owner on the host path makes the marker root's (0) or another user's
            // (1000). lchown changes the marker itself, never a link target.
            ASSERT_EQ(
                lchown(dev.host_path("/tmp/.ha_passive_is_binding").c_str(), c.passiveOwner, c.passiveOwner),
                0);
        }
        sandbox::Result r = dev.run([] {
            // Starting at -5 shows that every case writes the out value. A failed read leaves 0,
            // not the old number.
            int32_t progress = -5;
            const int rc = HAGetBindingProgress(&progress);
            // By the table, progress 7 reads as done and any other readable value as under way
            // (even the 0 that "abc" gives). A root-owned passive marker counts as under way
            // whatever the progress says.
            std::printf("%d %d %d", rc, progress, HAIsBinding());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        // A file that is not root's own is taken as absent, and the shared check says so once.
        for (const std::string &m : hatest::Messages(r)) {
            // Every message must match. The other-user marker case uses the trust line, a case
            // with a regex uses that, and otherwise the pattern "no message expected" matches no
            // real message, so any message at all fails.
            EXPECT_THAT(m,
                        MatchesRegex(c.passiveOwner != 0
                                         ? "UNFORMATTED file_trust.cpp:[0-9]+ /tmp/.ha_passive_is_binding is "
                                           "not a file of root's .*: taken as absent"
                                     : c.messageRegex ? c.messageRegex
                                                      : "no message expected"));
        }
    }
}

TEST(HaStateSandbox, SettingProgressKeepsTheOtherKeys)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::Result r = dev.run([] {
        int32_t progress = 0;
        // With no status file, the set makes the file holding just this one line.
        const int a = HASetUnbindingProgress(2);
        const int b = HAGetUnbindingProgress(&progress);
        std::printf("%d %d %d", a, b, progress);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0 2");
    EXPECT_EQ(dev.read("/tmp/.ha.status"), "UNBINDING=\"2\"\n") << "a missing file is made with the one line";

    // A comment line and the other key must survive in their places. The negative value -4 is
    // stored as written.
    dev.file("/tmp/.ha.status", "# kept\nBINDING=\"3\"\nUNBINDING=\"2\"\n");
    r = dev.run([] { return HASetBindingProgress(-4) == 0 && HASetUnbindingProgress(0) == 0 ? 0 : 1; });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(dev.read("/tmp/.ha.status"), "# kept\nBINDING=\"-4\"\nUNBINDING=\"0\"\n");
    EXPECT_THAT(hatest::Messages(r), IsEmpty());

    // With a directory at the status file's name, neither set can write it and the get cannot read
    // it.
    dev.remove("/tmp/.ha.status").dir("/tmp/.ha.status");
    r = dev.run([] {
        // Starting at 9 shows that the failed get still clears the out value to 0.
        int32_t progress = 9;
        const int a = HASetBindingProgress(1);
        const int b = HASetUnbindingProgress(1);
        const int c = HAGetUnbindingProgress(&progress);
        std::printf("%d %d %d %d", a, b, c, progress);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1 -1 -1 0");
    const std::vector<std::string> messages = hatest::Messages(r);
    // Exactly six messages: the claim and the writer refusal appear once for the path, not once
    // per set, followed by the two set failures, then the trust line and the get failure.
    ASSERT_EQ(messages.size(), 6u);
    // The name cannot be taken for a status file of our own: the claim says why, once for the path.
    EXPECT_THAT(messages[0],
                MatchesRegex("UNFORMATTED file_claim_own.cpp:[0-9]+ /tmp/.ha.status is not a file "
                             "of root's or the running user's .* \\(it is not a regular file\\): "
                             "not replaced, Is a directory"));
    // The key=value writer refuses it by its own rule, once for the path, and its record is the one
    // the failure line gives.
    EXPECT_THAT(messages[1], MatchesRegex("UNFORMATTED file_set_key_value.cpp:[0-9]+ /tmp/.ha.status in a "
                                          "directory others can write is not a file .*: not rewritten"));
    EXPECT_THAT(messages[2], MatchesRegex("ERROR ha_binding_progress.cpp: Failed to set binding progress "
                                          "\\[0x0900 file_set_key_value\\.cpp:39\\]"));
    EXPECT_THAT(messages[3], MatchesRegex("ERROR ha_binding_progress.cpp: Failed to set unbinding progress "
                                          "\\[0x0900 file_set_key_value\\.cpp:39\\]"));
    // A directory is no status file to believe: the shared check says so once, and it is not read.
    EXPECT_THAT(messages[4], MatchesRegex("UNFORMATTED file_trust.cpp:[0-9]+ /tmp/.ha.status is not a file "
                                          "of root's .*: taken as absent"));
    EXPECT_THAT(messages[5], MatchesRegex("ERROR ha_binding_progress.cpp: Failed to get unbinding progress "
                                          "\\[0x0900 file_get_key_value\\.cpp:[0-9]+\\]"));
}

TEST(HaStateSandbox, ClusterAddressesWhileTheServiceRuns)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.file("/var/lib/ha/ip.local", "192.168.1.10\n")
        .file("/var/lib/ha/ip.remote", "  192.168.1.11 \r\nFE80::2\n");
    // Each call runs afresh on the shared device, so it sees whatever markers stand there at the
    // moment of the call.
    auto ask = [&dev] {
        sandbox::Result r = dev.run([] {
            // In order: the local address; the remote address with blanks and CR trimmed; fe80::2,
            // which misses FE80::2 because case counts; an address in neither file; and a null
            // address, which answers 0.
            std::printf("%d%d%d%d%d", HAIsClusterIp("192.168.1.10"), HAIsClusterIp("192.168.1.11"),
                        HAIsClusterIp("fe80::2"), HAIsClusterIp("192.168.1.12"), HAIsClusterIp(nullptr));
            return 0;
        });
        return r.out;
    };
    dev.file("/tmp/.ha.not.running", "");
    // While "/tmp/.ha.not.running" stands, even listed addresses answer 0. After it is swapped for
    // "/tmp/.ha.running", the two listed addresses answer 1.
    EXPECT_EQ(ask(), "00000") << "not while the service does not run";
    dev.remove("/tmp/.ha.not.running").file("/tmp/.ha.running", "");
    EXPECT_EQ(ask(), "11000");
}

TEST(HaStateSandbox, ToolEnvironment)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *path; // nullptr: PATH unset
        const char *expected;
    };
    // By the table, the package's usr/bin and sbin go to the front and /usr/local/bin to the end,
    // each only when absent. Empty elements are dropped. When all are already present, the
    // caller's PATH is kept as it is, in its own order.
    const Case cases[] = {
        // An empty element would put the working directory into root's search path.
        {"PATH unset", nullptr,
         "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/usr/local/bin"},
        {"PATH empty", "",
         "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/usr/local/bin"},
        {"empty elements of the caller's PATH", ":/opt/x::/bin:",
         "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/opt/x:/bin:/usr/local/"
         "bin"},
        {"the usual PATH", "/usr/sbin:/usr/bin:/sbin:/bin",
         "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/usr/sbin:/usr/bin:/sbin:/"
         "bin:"
         "/usr/local/bin"},
        {"/usr/bin: comes with the package's usr/bin", "/opt/x",
         "/var/packages/Twinhold/target/usr/bin:/var/packages/Twinhold/target/sbin:/opt/x:/usr/local/bin"},
        {"all four already there",
         "/var/packages/Twinhold/target/sbin:/var/packages/Twinhold/target/usr/bin:/usr/bin:/usr/local/bin",
         "/var/packages/Twinhold/target/sbin:/var/packages/Twinhold/target/usr/bin:/usr/bin:/usr/local/bin"},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *path = c.path;
        sandbox::Result r = dev.run([path] {
            if (path) {
                setenv("PATH", path, 1);
            } else {
                unsetenv("PATH");
            }
            // OCF_ROOT is set to something else first, so the expected value shows the call
            // overwrites it rather than keeping it.
            setenv("OCF_ROOT", "/old", 1);
            const int rc = HAEnvPathSetup();
            std::printf("%d %s %s", rc, std::getenv("PATH"), std::getenv("OCF_ROOT"));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, std::string("0 ") + c.expected + " /var/packages/Twinhold/target/lib/ocf/");
    }
}

// The LAN keys of the configuration: LAN i plain and/or bonded in use as the flags say.
std::string LanConf(const std::vector<std::pair<bool, bool>> &inUse)
{
    std::string conf;
    // Keys for all twelve LANs are always written, and flags beyond inUse's length read as false.
    // LAN i is named eth i or bond i, with address 10.0.0.i or 10.1.0.i.
    for (size_t i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        const bool plain = i < inUse.size() && inUse[i].first;
        const bool bond = i < inUse.size() && inUse[i].second;
        conf += "ha_if_enabled" + n + "=\"" + (plain ? "true" : "false") + "\"\n";
        conf += "ha_bond_if_enabled" + n + "=\"" + (bond ? "true" : "false") + "\"\n";
        conf += "ha_if" + n + "=\"eth" + n + "\"\nha_ip" + n + "=\"10.0.0." + n + "\"\nha_netmask" + n +
                "=\"255.255.255.0\"\n";
        conf += "ha_bond_if" + n + "=\"bond" + n + "\"\nha_bond_ip" + n + "=\"10.1.0." + n +
                "\"\nha_bond_netmask" + n + "=\"255.255.0.0\"\n";
    }
    return conf;
}

std::string RunLanList(sandbox::Device &dev, int count)
{
    sandbox::Result r = dev.run([count] {
        HA_LAN_IF list[HA_LAN_IF_COUNT];
        // Filling every byte with 'x' means "clear" can only appear if the call itself zeroes the
        // first unfilled entry and the last entry's netmask byte.
        std::memset(list, 'x', sizeof(list));
        const int n = HAGetLanIfList(list, count);
        std::printf("%d", n);
        for (int i = 0; i < n; ++i) {
            std::printf(" %s/%s/%s", list[i].szIf, list[i].szIp, list[i].szNetmask);
        }
        // Entries not filled are cleared.
        if (n >= 0 && n < HA_LAN_IF_COUNT) {
            std::printf(" %s", list[n].szIf[0] == 0 && list[HA_LAN_IF_COUNT - 1].szNetmask[19] == 0
                                   ? "clear"
                                   : "dirty");
        }
        return 0;
    });
    // A run that ends badly returns its description, so the caller's EXPECT_EQ shows why the run
    // failed.
    return r.exited_with(0) ? r.out : r.describe();
}

TEST(HaStateSandbox, LanInterfacesInUse)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    cluster.conf = LanConf({{true, false}, {false, false}, {false, true}});
    hatest::Describe(dev, cluster);
    // LAN 0 plain and LAN 2 bonded give two entries in LAN order. A count of 11 is refused with
    // -1, and nothing else is printed.
    EXPECT_EQ(RunLanList(dev, 12), "2 eth0/10.0.0.0/255.255.255.0 bond2/10.1.0.2/255.255.0.0 clear");
    EXPECT_EQ(RunLanList(dev, 11), "-1");

    // Both kinds on every LAN: the list ends at the caller's twelve entries.
    cluster.conf = LanConf(std::vector<std::pair<bool, bool>>(12, {true, true}));
    hatest::Describe(dev, cluster);
    EXPECT_EQ(RunLanList(dev, 12),
              "12 eth0/10.0.0.0/255.255.255.0 bond0/10.1.0.0/255.255.0.0 eth1/10.0.0.1/255.255.255.0 "
              "bond1/10.1.0.1/255.255.0.0 eth2/10.0.0.2/255.255.255.0 bond2/10.1.0.2/255.255.0.0 "
              "eth3/10.0.0.3/255.255.255.0 bond3/10.1.0.3/255.255.0.0 eth4/10.0.0.4/255.255.255.0 "
              "bond4/10.1.0.4/255.255.0.0 eth5/10.0.0.5/255.255.255.0 bond5/10.1.0.5/255.255.0.0");
}

TEST(HaStateSandbox, LanInterfaceFieldsCutOrMissing)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    // LAN 0 in use with a long name and no address; LAN 1 has no flags at all.
    cluster.conf = "ha_if_enabled0=\"true\"\nha_bond_if_enabled0=\"TRUE\"\nha_if0=\"eth0_with_a_long_name\"\n"
                   "ha_netmask0=\"255.0.0.0\"\n";
    for (int i = 2; i < 12; ++i) {
        cluster.conf += "ha_if_enabled" + std::to_string(i) + "=\"false\"\nha_bond_if_enabled" +
                        std::to_string(i) + "=\"false\"\n";
    }
    hatest::Describe(dev, cluster);
    sandbox::Result r = dev.run([] {
        HA_LAN_IF list[HA_LAN_IF_COUNT];
        const int n = HAGetLanIfList(list, HA_LAN_IF_COUNT);
        std::printf("%d %s/%s/%s", n, list[0].szIf, list[0].szIp, list[0].szNetmask);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // The name is cut to its first 15 characters, the missing address stays empty, and the netmask
    // is kept. LAN 1, which has no flag keys, logs one failure for each kind.
    EXPECT_EQ(r.out, "1 eth0_with_a_lon//255.0.0.0");
    EXPECT_THAT(hatest::MessagesOf(r, "ha_get_lan_if_list.cpp"),
                ElementsAre("ERROR ha_get_lan_if_list.cpp: Failed to get ip from conf. 0.",
                            "ERROR ha_get_lan_if_list.cpp: Failed to get if from conf. 1.",
                            "ERROR ha_get_lan_if_list.cpp: Failed to get bond if from conf. 1."));
}

// The status file is the library's own in /tmp: one mkfifo (or a file, a directory) of another
// user's at its name must not stop the binding progress without a word. What can be replaced gives
// way to a status file of root's own; a directory cannot, and the log names the path and why.
TEST(HaStateSandbox, WhatAnotherUserPutAtTheStatusFileGivesWayOrIsNamed)
{
    SANDBOX_REQUIRE();
    constexpr char kStatus[] = "/tmp/.ha.status";
    // Each kind of planted object gets a fresh device with that object standing at the status
    // file's name.
    for (const sandbox::Planted planted : sandbox::kPlantedKinds) {
        SCOPED_TRACE(sandbox::planted_name(planted));
        sandbox::Device dev;
        ASSERT_TRUE(sandbox::plant(dev, kStatus, planted));
        sandbox::Result r = dev.run([] {
            // Fixing the umask keeps the expected mode of 0644 independent of whatever umask the
            // run inherits.
            umask(022);
            int32_t progress = -5;
            const int set = HASetBindingProgress(3);
            const int get = HAGetBindingProgress(&progress);
            std::printf("%d %d %d", set, get, progress);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        const std::vector<std::string> messages = hatest::Messages(r);
        // A directory cannot be replaced: set and get both fail, progress reads 0, and
        // planted_changes being empty shows the directory was left as it was.
        if (planted == sandbox::Planted::kDirectory) {
            EXPECT_EQ(r.out, "-1 -1 0");
            EXPECT_EQ(sandbox::planted_changes(dev, kStatus, planted), "");
            ASSERT_FALSE(messages.empty());
            EXPECT_THAT(messages[0],
                        MatchesRegex("UNFORMATTED file_claim_own.cpp:[0-9]+ /tmp/.ha.status is not a "
                                     "file of root's or the running user's .* \\(it is not a regular "
                                     "file\\): not replaced, Is a directory"));
            continue;
        }
        EXPECT_EQ(r.out, "0 0 3");
        struct stat st {};
        // lstat sees a link itself rather than its target, so the check below proves a regular
        // file now stands at the name.
        ASSERT_EQ(lstat(dev.host_path(kStatus).c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << "no read may wait on a FIFO";
        EXPECT_EQ(dev.read(kStatus), "BINDING=\"3\"\n") << "nothing of what stood there is kept";
        // The replacement belongs to root, not to the user who planted the object.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_THAT(messages,
                    ElementsAre(MatchesRegex("UNFORMATTED file_claim_own.cpp:[0-9]+ /tmp/.ha.status was "
                                             "not a file of root's .*: replaced by the process's own")));
    }
}

} // namespace
