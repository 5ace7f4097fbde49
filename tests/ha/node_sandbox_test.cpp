// Node status: the state words of "/tmp/ha/ha_node_status", node types turned into host names, the
// node states and the overall cluster status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Node status file that every test here rewrites. Each line is "<host>:<state words>".
constexpr char kStatus[] = "/tmp/ha/ha_node_status";

// In a run: prints "<rc> <buffer>" for a call that fills a buffer of kcbBuffer bytes (which starts
// as "-").
constexpr int kcbBuffer = 64;
// The buffer starts as "-", so an output like "0 -" shows the call left it untouched. Returning 0
// makes the run's exit code carry no answer; the answer is in `r.out`.
int PrintFilled(const std::function<int(char *)> &fill)
{
    char buffer[kcbBuffer] = "-";
    const int rc = fill(buffer);
    std::printf("%d %s", rc, buffer);
    return 0;
}

// The run logged exactly `message` from `file`, or nothing from it when `message` is null.
void ExpectMessage(const sandbox::Result &r, const char *file, const char *message)
{
    // `ElementsAre` demands exactly this one message from the file, so extra or repeated messages
    // fail too.
    if (message) {
        EXPECT_THAT(hatest::MessagesOf(r, file), ElementsAre(message));
    } else {
        EXPECT_THAT(hatest::MessagesOf(r, file), IsEmpty());
    }
}

TEST(HaNodeSandbox, CrmStatusBitsFromTheHostsLastLine)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *status;
        const char *host;
        int expected;
    };
    // Bits expected per word: UNCLEAN 0x02, ONLINE 0x04, OFFLINE 0x08, STANDBY 0x10, ONFAIL 0x20,
    // PENDING 0x40; "OFFLINE UNCLEAN" gives 0x08|0x02 = 0x0A. Words match anywhere in the text and
    // case-sensitively. The host name is everything before the first colon, blanks included. Only
    // the host's last line counts, and a trailing CR still lets ONLINE match.
    const Case cases[] = {
        {"online", "nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n", "nodeA", 0x04},
        {"offline unclean", "nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n", "nodeB", 0x0A},
        {"online standby", "nodeA:ONLINE STANDBY\n", "nodeA", 0x14},
        {"offline standby", "nodeA:OFFLINE STANDBY\n", "nodeA", 0x18},
        {"pending", "nodeA:PENDING\n", "nodeA", 0x40},
        {"online onfail", "nodeA:ONLINE ONFAIL\n", "nodeA", 0x24},
        {"words anywhere in the text", "nodeA:xONLINEx,STANDBY\n", "nodeA", 0x14},
        {"the last line decides", "nodeA:ONLINE\nnodeB:ONLINE\nnodeA:OFFLINE\n", "nodeA", 0x08},
        {"a blank before the colon is part of the name", "nodeA :ONLINE\n", "nodeA", 0},
        {"... and found under that name", "nodeA :ONLINE\n", "nodeA ", 0x04},
        {"letter case is kept", "nodeA:online\n", "nodeA", 0},
        {"a line without a colon is ignored", "nodeA ONLINE\nnodeA\n", "nodeA", 0},
        {"the name ends at the first colon", "nodeA:B:ONLINE", "nodeA", 0x04},
        {"a host not in the file", "nodeA:ONLINE\n", "nodeB", 0},
        {"CR ends no word", "nodeA:ONLINE\r\n", "nodeA", 0x04},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev.file(kStatus, c.status);
        const std::string host = c.host;
        // The host is copied into the lambda so its `c_str` stays valid while the run executes.
        // The bits come back as the exit code.
        sandbox::Result r = dev.run([host] { return HANodeGetCrmStatus(host.c_str()); });
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.expected);
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
    }

    // A null host answers 0 and logs an error rather than failing the run.
    sandbox::Result r = dev.run([] { return HANodeGetCrmStatus(nullptr); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(hatest::Messages(r), ElementsAre("ERROR ha_node_get_crm_status.cpp: Invalid argument"));

    // Without the status file the answer is also 0, and the message carries the system's error
    // text.
    dev.remove(kStatus);
    r = dev.run([] { return HANodeGetCrmStatus("nodeA"); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(hatest::Messages(r),
                ElementsAre("ERROR ha_node_get_crm_status.cpp: Failed to open /tmp/ha/ha_node_status: "
                            "No such file or directory"));
}

TEST(HaNodeSandbox, HostNamesOfNodeTypes)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int nodeType;
        std::string own;
        std::string host1;
        const char *expected; // answer and buffer
        const char *message;  // of ha_node_get_hostname.cpp, or nullptr
    };
    // Node types 1 and 2 depend on the own name: when it equals host1 ("local on host1"), local is
    // host1 and remote is host0. Types 3 and 4 name the hosts directly. Success returns 1 and
    // fills the buffer. An empty host1 returns 0 with the buffer emptied, while types 0 and 5
    // leave it at "-".
    const Case cases[] = {
        {"local on host0", 1, "nodeA", "nodeB", "1 nodeA", nullptr},
        {"remote on host0", 2, "nodeA", "nodeB", "1 nodeB", nullptr},
        {"local on host1", 1, "nodeB", "nodeB", "1 nodeB", nullptr},
        {"remote on host1", 2, "nodeB", "nodeB", "1 nodeA", nullptr},
        {"host0", 3, "other", "nodeB", "1 nodeA", nullptr},
        {"host1", 4, "other", "nodeB", "1 nodeB", nullptr},
        {"host1 empty", 4, "nodeA", "", "0 ", "DEBUG ha_node_get_hostname.cpp: Failed to get host"},
        {"no node", 0, "nodeA", "nodeB", "0 -", "ERROR ha_node_get_hostname.cpp: Invalid argument"},
        {"past the node types", 5, "nodeA", "nodeB", "0 -",
         "ERROR ha_node_get_hostname.cpp: Invalid argument"},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hatest::Cluster cluster;
        cluster.own = c.own;
        cluster.host1 = c.host1;
        // Rewrites the configuration and removes its cache, so each case's host names are read
        // afresh.
        hatest::Describe(dev, cluster);
        const int nodeType = c.nodeType;
        sandbox::Result r = dev.run([nodeType] {
            return PrintFilled(
                [nodeType](char *buffer) { return HANodeGetHostname(nodeType, buffer, kcbBuffer); });
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        ExpectMessage(r, "ha_node_get_hostname.cpp", c.message);
    }
}

TEST(HaNodeSandbox, NodeStatesFromTheStatusFile)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string own;
        std::string status;
        int nodeType;
        int expected;
        // Defaults, so only the "down" rows need to spell them out.
        bool running = true; // service marker
        bool stack = true;   // cluster daemons
    };
    const std::string both = "nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n";
    // State numbers expected from the bits: ONLINE alone 3, OFFLINE UNCLEAN 6, ONLINE with STANDBY
    // or UNCLEAN 4, OFFLINE with STANDBY or even ONLINE 5, ONLINE ONFAIL 7. PENDING, a missing
    // host, or an unresolvable node gives 0. With the service or daemons down and own name nodeA,
    // local and host0 give 1 while remote and host1 give 2.
    const Case cases[] = {
        {"local on host0", "nodeA", both, 1, 3},
        {"remote on host0", "nodeA", both, 2, 6},
        {"local on host1 looks up host1", "nodeB", both, 1, 6},
        {"remote on host1 looks up host0", "nodeB", both, 2, 3},
        {"host0", "other", both, 3, 3},
        {"host1", "other", both, 4, 6},
        {"online standby", "nodeA", "nodeA:ONLINE STANDBY\n", 3, 4},
        {"online unclean", "nodeA", "nodeA:ONLINE UNCLEAN\n", 3, 4},
        {"offline standby", "nodeA", "nodeA:OFFLINE STANDBY\n", 3, 5},
        {"offline with online", "nodeA", "nodeA:OFFLINE ONLINE\n", 3, 5},
        {"pending", "nodeA", "nodeA:PENDING\n", 3, 0},
        {"online onfail", "nodeA", "nodeA:ONLINE ONFAIL\n", 3, 7},
        {"not in the file", "nodeA", "nodeC:ONLINE\n", 3, 0},
        {"own name matches neither host", "nodeC", both, 1, 0},
        {"own name matches neither host, remote", "nodeC", both, 2, 0},
        {"no node", "nodeA", both, 0, 0},
        {"past the node types", "nodeA", both, 5, 0},
        {"service down: local", "nodeA", both, 1, 1, false},
        {"service down: host0", "nodeA", both, 3, 1, false},
        {"service down: remote", "nodeA", both, 2, 2, false},
        {"service down: host1", "nodeA", both, 4, 2, false},
        {"daemons down: local", "nodeA", both, 1, 1, true, false},
        {"daemons down: host1", "nodeA", both, 4, 2, true, false},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hatest::Cluster cluster;
        cluster.own = c.own;
        cluster.status = c.status;
        cluster.running = c.running;
        hatest::Describe(dev, cluster);
        const int nodeType = c.nodeType;
        const bool stack = c.stack;
        sandbox::Result r = dev.run([nodeType, stack] {
            // Skipping this writes no pid files in this run, which is how the "daemons down" rows
            // model a stopped stack.
            if (stack) {
                hatest::ClusterStackRuns();
            }
            return HANodeGetState(nodeType);
        });
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.expected);
    }
}

TEST(HaNodeSandbox, NodeStateMessages)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    // "nodeC" matches neither host, so node 1 cannot be resolved: it answers 0 with an INFO
    // message. Node 3 still looks up host0 "nodeA", whose bits 0xa become state 6 and are logged
    // in hex.
    cluster.own = "nodeC";
    cluster.status = "nodeA:OFFLINE UNCLEAN\n";
    cluster.conf = "";
    hatest::Describe(dev, cluster);
    sandbox::Result r = dev.run([] {
        hatest::ClusterStackRuns();
        const int a = HANodeGetState(1);
        const int b = HANodeGetState(3);
        std::printf("%d %d", a, b);
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 6");
    EXPECT_THAT(hatest::MessagesOf(r, "ha_node_get_state.cpp"),
                ElementsAre("INFO ha_node_get_state.cpp: Failed to check node 1",
                            "INFO ha_node_get_state.cpp: node:3. crmst:0xa"));

    // An empty host name answers 2 without looking into the status file.
    cluster.own = "nodeA";
    // An empty host1 makes node 4 answer 2 before the status file is read, with no message.
    cluster.host1 = "";
    hatest::Describe(dev, cluster);
    r = dev.run([] {
        hatest::ClusterStackRuns();
        return HANodeGetState(4);
    });
    EXPECT_TRUE(r.exited_with(2)) << r.describe();
    EXPECT_THAT(hatest::MessagesOf(r, "ha_node_get_state.cpp"), IsEmpty());
}

TEST(HaNodeSandbox, ClusterStatusFromBothHosts)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string host0;
        std::string status;
        int expected;
        bool running = true;
        bool onlyCorosync = false;
    };
    // Expected results: both hosts with exactly ONLINE give 1. ONFAIL on either host gives 3.
    // host1 online while host0 has no name gives 5. Any other word or an offline host gives 2. A
    // stopped service, or a stack where only corosync runs, gives 4.
    const Case cases[] = {
        {"both online", "nodeA", "nodeA:ONLINE\nnodeB:ONLINE\n", 1},
        {"host1 failed", "nodeA", "nodeA:ONLINE\nnodeB:ONLINE ONFAIL\n", 3},
        {"host0 failed, host1 offline", "nodeA", "nodeA:ONFAIL\nnodeB:OFFLINE\n", 3},
        {"host1 online, host0 without a name", "", "nodeB:ONLINE\n", 5},
        {"online with another word", "nodeA", "nodeA:ONLINE STANDBY\nnodeB:ONLINE\n", 2},
        {"one offline", "nodeA", "nodeA:ONLINE\nnodeB:OFFLINE\n", 2},
        {"service down", "nodeA", "nodeA:ONLINE\nnodeB:ONLINE\n", 4, false},
        {"only corosync runs", "nodeA", "nodeA:ONLINE\nnodeB:ONLINE\n", 4, true, true},
    };
    sandbox::Device dev;
    // Created once up front, although `ClusterStackRuns` also creates it in each run.
    dev.dir("/var/run");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hatest::Cluster cluster;
        cluster.host0 = c.host0;
        cluster.status = c.status;
        cluster.running = c.running;
        hatest::Describe(dev, cluster);
        const bool onlyCorosync = c.onlyCorosync;
        sandbox::Result r = dev.run([onlyCorosync] {
            hatest::ClusterStackRuns();
            if (onlyCorosync) {
                // Both pid files are written first and pacemaker's is then removed, so corosync
                // counts as running and pacemaker does not. This is the state the expected error
                // message reports as corosync:1 pcmk:0.
                unlink("/var/run/pacemaker.pid");
            }
            return HAGetClusterStatus();
        });
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.expected);
        if (c.onlyCorosync) {
            EXPECT_THAT(hatest::Messages(r),
                        ElementsAre("ERROR ha_is_cluster_stack_running.cpp: ERROR. corosync:1. pcmk:0."));
        }
    }
}

TEST(HaNodeSandbox, SyncLogPaths)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string own;
        int nodeType;
        int kind;
        int size;
        const char *expected; // answer and buffer
        const char *message;  // of ha_node_get_sync_log_path.cpp, or nullptr
        bool running = true;
    };
    // Kind 0 picks the "vexaha" prefix and kind 1 picks "vexalogset". host0 is "left" and host1 is
    // "right", so a local node whose own name is host1 gets "right". Types 0 and 5 fail with
    // different messages. A local node that resolves to no host reports type 0.
    const Case cases[] = {
        {"local on host1", "nodeB", 1, 0, 64, "0 /var/lib/ha/sync/vexaha_right.log", nullptr},
        {"remote on host1", "nodeB", 2, 1, 64, "0 /var/lib/ha/sync/vexalogset_left.log", nullptr},
        {"local on host0", "nodeA", 1, 1, 64, "0 /var/lib/ha/sync/vexalogset_left.log", nullptr},
        {"host0", "other", 3, 0, 64, "0 /var/lib/ha/sync/vexaha_left.log", nullptr},
        {"host1", "other", 4, 0, 64, "0 /var/lib/ha/sync/vexaha_right.log", nullptr},
        {"unknown log kind", "nodeA", 3, 2, 64, "-1 -",
         "ERROR ha_node_get_sync_log_path.cpp: Failed to get log prefix"},
        {"past the node types", "nodeA", 5, 0, 64, "-1 -",
         "ERROR ha_node_get_sync_log_path.cpp: Unknown node type: 5"},
        {"own name matches neither host", "nodeC", 1, 0, 64, "-1 -",
         "ERROR ha_node_get_sync_log_path.cpp: Unknown node type: 0"},
        {"no node", "nodeA", 0, 0, 64, "-1 -", "WARN ha_node_get_sync_log_path.cpp: Unknown node type"},
        {"does not fit", "nodeA", 3, 0, 20, "-1 /var/lib/ha/sync/ve", nullptr},
        {"service down", "nodeA", 3, 0, 64, "-1 -", "WARN ha_node_get_sync_log_path.cpp: HA is not running",
         false},
    };
    sandbox::Device dev;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hatest::Cluster cluster;
        cluster.own = c.own;
        cluster.running = c.running;
        hatest::Describe(dev, cluster);
        const int nodeType = c.nodeType;
        const int kind = c.kind;
        const int size = c.size;
        sandbox::Result r = dev.run([nodeType, kind, size] {
            hatest::ClusterStackRuns();
            return PrintFilled(
                [&](char *buffer) { return HANodeGetSyncLogPath(nodeType, kind, buffer, size); });
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        ExpectMessage(r, "ha_node_get_sync_log_path.cpp", c.message);
    }
}

TEST(HaNodeSandbox, SafeModeNeedsTheServiceAndTheMarker)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    auto ask = [&dev] {
        sandbox::Result r = dev.run([] { return HAIsSafeMode(); });
        // -1 marks a run that did not exit normally, which no expected value uses.
        return r.exited ? r.exit_code : -1;
    };
    hatest::Describe(dev, cluster);
    EXPECT_EQ(ask(), 0);
    dev.file("/var/lib/ha/ha.safemode.info", "");
    EXPECT_EQ(ask(), 1);
    // `Describe` removes the other marker, so this switch from running to not running takes effect
    // alone.
    cluster.running = false;
    hatest::Describe(dev, cluster);
    EXPECT_EQ(ask(), 0);
    cluster.running = true;
    hatest::Describe(dev, cluster);
    // The file is replaced by a directory at the same path, so only its type changes between this
    // check and the earlier 1.
    dev.remove("/var/lib/ha/ha.safemode.info").dir("/var/lib/ha/ha.safemode.info");
    EXPECT_EQ(ask(), 0) << "a directory is no marker";
}

} // namespace
