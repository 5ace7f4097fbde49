// Node operations that poll the cluster until a change shows (online, standby, resources started,
// unbinding the remote node) and where the resources stand on a node, against fake cluster tools
// whose answers come from files the test (or a pause) changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../ha_test_util.h"
#include "ha.h"
#include "pauses.h"
#include "sandbox.h"

namespace {

using hatest::Calls;
using hatest::kCibadmin;
using hatest::kCorosyncObjctl;
using hatest::kCrm;
using hatest::kCrmNode;
using hatest::kCrmResource;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every fake tool also notes its call in /tmp/order, so the order across tools can be read.
const std::string kOrder = "echo \"${0##*/} $*\" >>/tmp/order\n";

// The fake cluster: crm_resource --locate answers from /tmp/locations ("<resource> <node>" lines),
// cibadmin finds failed operations only while /tmp/failed exists (and finds nothing else),
// crm_node --list prints /tmp/nodes; crm answers 0, running `crmScript` first.
void FakeCluster(sandbox::Device &dev, const std::string &crmScript = "")
{
    // Each crm call is first recorded in /tmp/order and then runs `crmScript`; the tests read the
    // crm calls back with Calls(dev, kCrm) and compare them to strings such as "node online
    // nodeB".
    sandbox::FakeTool crm(kCrm);
    crm.script = kOrder + crmScript;
    // The calls look like "--resource DUMMY_END --locate", so $2 is the resource name matched
    // against the first word of each /tmp/locations line. A missing or empty file prints nothing,
    // so the resource shows on no node, and a resource listed twice prints twice.
    sandbox::FakeTool crmResource(kCrmResource);
    // Shell builtins only: the long waits run these tools hundreds of times.
    crmResource.script =
        kOrder +
        "[ -e /tmp/locations ] && while read r n; do\n"
        "  [ \"$r\" = \"$2\" ] && echo \"resource $r is running on: $n\"; done </tmp/locations\nexit 0";
    // Exit 0 only for a call whose arguments contain "fail-count" while /tmp/failed exists. Every
    // other call exits 1, including the --delete calls of an unbind round, which the UnbindRemote
    // order shows do not stop the round.
    sandbox::FakeTool cibadmin(kCibadmin);
    cibadmin.script = kOrder + "case \"$*\" in *fail-count*) [ -e /tmp/failed ] && exit 0 ;; esac\nexit 1";
    // Only --list prints, one /tmp/nodes line at a time (such as "1 nodeA member"). Other
    // subcommands such as -R and --mesg are only recorded.
    sandbox::FakeTool crmNode(kCrmNode);
    crmNode.script =
        kOrder +
        "[ \"$1\" = --list ] && [ -e /tmp/nodes ] && while read l; do echo \"$l\"; done </tmp/nodes\nexit 0";
    // corosync-objctl does nothing but record its call, so its deletions show only in /tmp/order.
    sandbox::FakeTool objctl(kCorosyncObjctl);
    objctl.script = kOrder;
    // /var/lib/ha is created because the tests look there for the standby failure marker and the
    // safe mode file.
    dev.tool(crm).tool(crmResource).tool(cibadmin).tool(crmNode).tool(objctl).dir("/var/lib/ha");
}

// Inside a run: replaces a file of the device.
void Put(const char *path, const std::string &contents)
{
    // With trunc each Put replaces the whole file, so a pause callback that swaps /tmp/locations
    // leaves no old lines behind. The temporary stream is closed at the end of the statement, so
    // the next fake tool call reads the new contents.
    std::ofstream(path, std::ios::trunc) << contents;
}

// A device with the fake cluster whose resources stand at `locations`; a failed operation is
// found when `failed`.
void StageLocations(sandbox::Device &dev, const std::string &locations, bool failed)
{
    // The default cluster description; with it the standby tests expect the remote's commands to
    // name nodeB.
    hatest::Describe(dev, hatest::Cluster{});
    FakeCluster(dev);
    // The file is written even when `locations` is empty, so the crm_resource fake's existence
    // test passes and it then reads no lines.
    dev.file("/tmp/locations", locations);
    if (failed) {
        // Only the file's existence matters to the cibadmin fake.
        dev.file("/tmp/failed", "");
    }
}

// Runs `op` in the device with the cluster stack up, the locations becoming `then` at pause `at`
// (0: never); prints "<op's result> <pauses>".
sandbox::Result RunMovingResources(sandbox::Device &dev, int at, const std::string &then,
                                   const std::function<int()> &op)
{
    // at, then and op are captured by value so the lambda keeps its own copies when it runs inside
    // the device.
    return dev.run([at, then, op] {
        hatest::ClusterStackRuns();
        // The callback gets the number of each pause. The "after two pauses" cases show the count
        // starts at 1: with at = 2, the second pause rewrites the locations and the check after it
        // sees the new state. With at = 0 no pause matches.
        hawait::ResetPauses([at, then](int n) {
            if (n == at) {
                Put("/tmp/locations", then);
            }
        });
        const int rc = op();
        // Output such as "1 2x 1 1" means result 1 and two pauses of 1 second each; "0x" means no
        // pause was taken.
        std::printf("%d %s", rc, hawait::PausesText().c_str());
        // The run returns 0 whatever op gave, so exited_with(0) only tells that the run finished,
        // and the result is checked through the printed text.
        return 0;
    });
}

// In a run: how many of the pauses so far lasted `seconds`.
size_t PausesOf(unsigned seconds)
{
    // Counts the recorded pause lengths equal to `seconds`; StandbyTimesOut expects all 601 of its
    // pauses to be 1 second long.
    return static_cast<size_t>(std::count(hawait::Pauses().begin(), hawait::Pauses().end(), seconds));
}

// The timeouts run the fake tools over a thousand times; slow under the sanitizers.
sandbox::RunOptions Long()
{
    sandbox::RunOptions options;
    // 600000 ms is ten minutes for the whole run.
    options.timeout = std::chrono::milliseconds(600000);
    return options;
}

// Splits /tmp/order into one entry per tool call. A missing file gives an empty vector, which is
// how the tests assert that no tool ran at all.
std::vector<std::string> Order(const sandbox::Device &dev)
{
    std::vector<std::string> lines;
    std::string all = dev.exists("/tmp/order") ? dev.read("/tmp/order") : "";
    // Each pass takes the text from pos up to the next newline and moves pos past it. Text after
    // the last newline would be dropped, but every kOrder echo ends its line.
    for (size_t pos = 0, end; (end = all.find('\n', pos)) != std::string::npos; pos = end + 1) {
        lines.push_back(all.substr(pos, end - pos));
    }
    return lines;
}

// Exact whole-line matches only; a line that merely contains `line` is not counted.
size_t Count(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(HaNodeOpsWait, NodeOnline)
{
    SANDBOX_REQUIRE();
    // kNothing leaves everything as staged. kStaysOnline makes "crm node online" write nodeB as
    // online. kServiceStops flips the stack's running markers at the first pause.
    // kDropsAtEveryPause lets the online request work but writes nodeB back as offline standby at
    // every pause.
    enum class Then { kNothing, kStaysOnline, kServiceStops, kDropsAtEveryPause };
    struct Case {
        const char *name;
        const char *status; // nodeB's line at the start
        Then then;
        const char *result; // answer and pauses
        size_t onlines;     // runs of "node online nodeB"
        std::vector<std::string> messages;
    };
    // Worked cases: nodeB already online gives result 1, no pause and no crm call. Staying offline
    // gives 5 online requests, 4 pauses of 10 seconds and the timeout message. An online that
    // never holds gives 6 requests, 9 pauses and retries 0 to 4 logged before the timeout.
    const Case cases[] = {
        {"already online",
         "nodeB:ONLINE",
         Then::kNothing,
         "1 0x",
         0,
         {"DEBUG ha_crm_node_online.cpp: Remote node is online"}},
        {"stays offline with standby",
         "nodeB:OFFLINE STANDBY",
         Then::kNothing,
         "1 4x 10 10 10 10",
         5,
         {"ERROR ha_crm_node_online.cpp: node online timeout: 5"}},
        {"online after the first request and holding", "nodeB:OFFLINE", Then::kStaysOnline, "1 1x 10", 1, {}},
        {"the service stops while waiting", "nodeB:OFFLINE", Then::kServiceStops, "1 1x 10", 2, {}},
        {"online never holds over a pause",
         "nodeB:OFFLINE STANDBY",
         Then::kDropsAtEveryPause,
         "1 9x 10 10 10 10 10 10 10 10 10",
         6,
         {"NOTICE ha_crm_node_online.cpp: node online retry: 0",
          "NOTICE ha_crm_node_online.cpp: node online retry: 1",
          "NOTICE ha_crm_node_online.cpp: node online retry: 2",
          "NOTICE ha_crm_node_online.cpp: node online retry: 3",
          "NOTICE ha_crm_node_online.cpp: node online retry: 4",
          "ERROR ha_crm_node_online.cpp: node online timeout: 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Cluster cluster;
        // The status file lists nodeA online first, then nodeB's line from the case.
        cluster.status = std::string("nodeA:ONLINE\n") + c.status + "\n";
        hatest::Describe(dev, cluster);
        // Only these two cases let the crm fake answer "node online" by rewriting the status file;
        // in the others crm changes nothing.
        const bool onlineWorks = c.then == Then::kStaysOnline || c.then == Then::kDropsAtEveryPause;
        FakeCluster(dev, onlineWorks
                             ? "[ \"$1\" = node ] && [ \"$2\" = online ] && "
                               "printf 'nodeA:ONLINE\\nnodeB:ONLINE\\n' >/tmp/ha/ha_node_status\nexit 0"
                             : "exit 0");
        // Copied out of the case so the run lambda captures a plain enum value.
        const Then then = c.then;
        sandbox::Result r = dev.run([then] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses([then](int) {
                if (then == Then::kServiceStops) {
                    // The stack's running marker is removed and its not-running marker created;
                    // the case expects one pause of 10 seconds and two online requests.
                    unlink("/tmp/.ha.running");
                    Put("/tmp/.ha.not.running", "");
                } else if (then == Then::kDropsAtEveryPause) {
                    Put("/tmp/ha/ha_node_status", "nodeA:ONLINE\nnodeB:OFFLINE STANDBY\n");
                }
            });
            // Node type 2 here addresses the remote node, as the expected call "node online nodeB"
            // shows.
            const int rc = HACrmNodeOnline(2);
            std::printf("%d %s", rc, hawait::PausesText().c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.result);
        const std::vector<std::string> calls = Calls(dev, kCrm);
        EXPECT_EQ(Count(calls, "node online nodeB"), c.onlines);
        // clearstate runs exactly once whenever any online request ran, and never when nodeB was
        // online from the start.
        EXPECT_EQ(Count(calls, "-F node clearstate nodeB"), c.onlines ? 1u : 0u);
        if (!calls.empty()) {
            // When crm ran at all, clearing the state of nodeB came before any online request.
            EXPECT_EQ(calls[0], "-F node clearstate nodeB");
        }
        EXPECT_EQ(hatest::MessagesOf(r, "ha_crm_node_online.cpp"), c.messages);
    }
}

TEST(HaNodeOpsWait, Standby)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *locations;
        int clearAtPause; // /tmp/locations emptied at this pause (0: never)
        bool failed;      // the local node has a failed operation
        const char *result;
        size_t standbys;
        std::vector<std::string> messages;
    };
    // The first message of every case below.
    const std::string kDebug = "DEBUG ha_crm_standby.cpp: HACrmStandby 2";
    // "Nothing on the node": only DRBD on nodeA, so one standby request and result 1 with no
    // pause. A failed operation gives result 0 at once. INFO_SET on nodeB cleared at pause 2 gives
    // two pauses of 1 second and three standby requests, one per check.
    const Case cases[] = {
        {"nothing on the node", "DRBD nodeA\n", 0, false, "1 0x", 1, {kDebug}},
        {"the local node has a failed operation",
         "",
         0,
         true,
         "0 0x",
         1,
         {kDebug, "ERROR ha_crm_standby.cpp: Local has failed CRM operation"}},
        {"resources leave after two pauses", "INFO_SET nodeB\n", 2, false, "1 2x 1 1", 3, {kDebug}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        StageLocations(dev, c.locations, c.failed);
        sandbox::Result r = RunMovingResources(dev, c.clearAtPause, "", [] { return HACrmStandby(2); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.result);
        EXPECT_EQ(Count(Calls(dev, kCrm), "node standby nodeB"), c.standbys);
        // No crm call other than the standby requests is expected in these cases.
        EXPECT_EQ(Calls(dev, kCrm).size(), c.standbys);
        EXPECT_EQ(hatest::MessagesOf(r, "ha_crm_standby.cpp"), c.messages);
        // The failure marker is written only on a timeout, as StandbyTimesOut shows.
        EXPECT_FALSE(dev.exists("/var/lib/ha/ha_standby_failed-nodeB"));
    }
}

TEST(HaNodeOpsWait, StandbyTimesOut)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Describe(dev, hatest::Cluster{});
    FakeCluster(dev);
    // DUMMY_START stays on nodeB for the whole run, so the standby wait can only end by timing
    // out.
    dev.file("/tmp/locations", "DUMMY_START nodeB\n");
    sandbox::Result r = dev.run(
        [] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses();
            const int rc = HACrmStandby(2);
            std::printf("%d %zu %zu", rc, hawait::Pauses().size(), PausesOf(1));
            return 0;
        },
        Long());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Result 0 after 601 pauses, all of them 1 second long.
    EXPECT_EQ(r.out, "0 601 601");
    const std::vector<std::string> calls = Calls(dev, kCrm);
    // 602 requests against 601 pauses: a request before the first pause and one after each pause.
    EXPECT_EQ(Count(calls, "node standby nodeB"), 602u);
    // Clearing nodeB's state is the last crm call after the timeout.
    EXPECT_EQ(calls.back(), "-F node clearstate nodeB");
    // The timeout leaves the failure marker for nodeB in /var/lib/ha.
    EXPECT_TRUE(dev.exists("/var/lib/ha/ha_standby_failed-nodeB"));
    EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_standby.cpp"),
                ElementsAre("DEBUG ha_crm_standby.cpp: HACrmStandby 2",
                            "ERROR ha_crm_standby.cpp: crm standby timeout (host: nodeB)"));
}

TEST(HaNodeOpsWait, StandbyWithoutAHostName)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    // With host1 empty, HACrmStandby(4) runs no tool at all; only a clean exit is checked, not its
    // result.
    cluster.host1 = "";
    hatest::Describe(dev, cluster);
    FakeCluster(dev);
    sandbox::Result r = dev.run([] { return HACrmStandby(4); });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(Order(dev), IsEmpty());
}

// A host name from the configuration that a tool would read as an option, or that holds a blank or
// a '/', counts as no host name: no command runs.
TEST(HaNodeOpsWait, NodeOperationsRefuseUnusableHostNames)
{
    SANDBOX_REQUIRE();
    const std::string refused =
        "ERROR crm_node_hostname.cpp: Refused host name of node type 4: only letters, "
        "digits, '-', '.' and '_' may make it, and not '-' first";
    // Option-like names, a blank, a path separator and a tab; each is refused before any tool
    // runs.
    for (const char *name : {"-x", "--force", "node B", "../x", "node\tB"}) {
        SCOPED_TRACE(name);
        sandbox::Device dev;
        hatest::Cluster cluster;
        cluster.host1 = name;
        // The status file lists the odd name as offline beside nodeA.
        cluster.status = std::string("nodeA:ONLINE\n") + name + ":OFFLINE\n";
        hatest::Describe(dev, cluster);
        FakeCluster(dev);
        sandbox::Result r = dev.run([] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses();
            const int online = HACrmNodeOnline(4);
            const int standby = HACrmStandby(4);
            std::printf("%d %d %d %s", online, standby, HACrmSetConstraint(1, 4, 0),
                        hawait::PausesText().c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // "1 0 -1 0x": online gives 1, standby 0 and the constraint call -1, and none of them
        // pauses.
        EXPECT_EQ(r.out, "1 0 -1 0x");
        EXPECT_THAT(Order(dev), IsEmpty());
        // One refusal message for each of the three operations.
        EXPECT_THAT(hatest::MessagesOf(r, "crm_node_hostname.cpp"), ElementsAre(refused, refused, refused));
    }
}

TEST(HaNodeOpsWait, WaitResourcesStarted)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *locations;
        int endAtPause; // "DUMMY_END nodeA" appears at this pause (0: never)
        bool failed;
        const char *result;
        std::vector<std::string> messages;
    };
    // DUMMY_END on nodeA is enough at once. The four resources on nodeA also end the wait, with
    // DUMMY_END on nodeB. If DUMMY_END appears on nodeA at pause 2, that takes two pauses of 30
    // seconds. A failed operation gives result 0 at once.
    const Case cases[] = {
        {"DUMMY_END already here", "DUMMY_END nodeA\n", 0, false, "1 0x", {}},
        {"the four resources here, DUMMY_END elsewhere",
         "DUMMY_END nodeB\nCONF_SYNC nodeA\nINFO_SET nodeA\nCHECKPOINT_LAST nodeA\nDRBD nodeA\n",
         0,
         false,
         "1 0x",
         {}},
        {"DUMMY_END starts after two pauses", "", 2, false, "1 2x 30 30", {}},
        {"a failed operation",
         "",
         0,
         true,
         "0 0x",
         {"ERROR ha_crm_wait_resources_started.cpp: Local has failed operation"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        StageLocations(dev, c.locations, c.failed);
        // Whatever the case's pause, the locations become DUMMY_END on nodeA; with endAtPause 0
        // they never change.
        sandbox::Result r = RunMovingResources(dev, c.endAtPause, "DUMMY_END nodeA\n",
                                               [] { return HACrmWaitResourcesStarted(); });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.result);
        EXPECT_EQ(hatest::MessagesOf(r, "ha_crm_wait_resources_started.cpp"), c.messages);
    }
}

TEST(HaNodeOpsWait, WaitResourcesStartedTimesOut)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    // Both nodes show online in the status.
    cluster.status = "nodeA:ONLINE\nnodeB:ONLINE\n";
    hatest::Describe(dev, cluster);
    FakeCluster(dev);
    // Only two of the four resources are on nodeA and DUMMY_END is nowhere, so both waits run to
    // their timeouts.
    dev.file("/tmp/locations", "CONF_SYNC nodeA\nINFO_SET nodeA\n");
    sandbox::Result r = dev.run(
        [] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses();
            const int rc = HACrmWaitResourcesStarted();
            std::printf("%d %zu %zu", rc, hawait::Pauses().size(), PausesOf(30));
            return 0;
        },
        Long());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Result 0 after 172 pauses, all of them 30 seconds long.
    EXPECT_EQ(r.out, "0 172 172") << "161 pauses waiting for DUMMY_END, 11 for the four resources";
    const std::vector<std::string> calls = Calls(dev, kCrmResource);
    // DUMMY_END is located more often than CHECKPOINT_LAST because the DUMMY_END wait runs much
    // longer than the wait for the four resources.
    EXPECT_EQ(Count(calls, "--resource DUMMY_END --locate"), 163u);
    EXPECT_EQ(Count(calls, "--resource CHECKPOINT_LAST --locate"), 12u);
    EXPECT_THAT(
        hatest::MessagesOf(r, "ha_crm_wait_resources_started.cpp"),
        ElementsAre("ERROR ha_crm_wait_resources_started.cpp: Timed out on checking DUMMY_END",
                    "ERROR ha_crm_wait_resources_started.cpp: Timed out on checking all end, try to online "
                    "again"));
    // After the timeouts, the node online step logs only that the remote is online and makes no
    // request.
    EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_node_online.cpp"),
                ElementsAre("DEBUG ha_crm_node_online.cpp: Remote node is online"))
        << "the local node is asked to come online once";
}

// The commands of one deletion round for nodeB, as /tmp/order shows them.
std::vector<std::string> DeletionRound(const char *memberId)
{
    // One round: fence, clear state and delete nodeB through crm, remove its member id with
    // crm_node -R, delete its node and status entries through cibadmin, then drop its membership
    // entry through corosync-objctl.
    return {"crm -F node fence nodeB",
            "crm -F node clearstate nodeB",
            "crm node delete nodeB",
            std::string("crm_node -R ") + memberId + " --force",
            "cibadmin --delete --obj_type nodes --crm_xml <node uname=\"nodeB\"/>",
            "cibadmin --delete --obj_type status --crm_xml <node_state uname=\"nodeB\"/>",
            "corosync-objctl -d runtime.totem.pg.mrp.srp.members.nodeB"};
}

// HAUnbindRemote("bye") with the cluster stack running: its result and the pauses it took.
sandbox::Result RunUnbind(sandbox::Device &dev)
{
    // The output follows the "<result> <pauses>" format of RunMovingResources.
    return dev.run([] {
        hatest::ClusterStackRuns();
        hawait::ResetPauses();
        const int rc = HAUnbindRemote("bye");
        std::printf("%d %s", rc, hawait::PausesText().c_str());
        return 0;
    });
}

TEST(HaNodeOpsWait, UnbindRemote)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *drbdIp;
        const char *memberId;
    };
    const Case cases[] = {
        {"host0's side", "169.254.1.1", "16907945"},
        {"host1's side", "169.254.1.2", "33685161"},
        {"any other address", "10.0.0.2", "33685161"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Cluster cluster;
        cluster.status = "nodeA:ONLINE\nnodeB:OFFLINE\n";
        cluster.conf = std::string("drbd_ip0=\"169.254.1.9\"\ndrbd_ip1=\"") + c.drbdIp + "\"\n";
        hatest::Describe(dev, cluster);
        FakeCluster(dev);
        // /tmp/nodes lists only nodeA, so nodeB is already gone from the member list. One deletion
        // round and one 30-second pause then end the unbind with result 0.
        dev.file("/tmp/nodes", "1 nodeA member\n");
        sandbox::Result r = RunUnbind(dev);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0 1x 30");
        // The message line holds two spaces between UNBIND and bye, as the fake records "$*".
        std::vector<std::string> expected = {"crm_node --node nodeB --mesg UNBIND  bye", "crm_node --list"};
        for (const std::string &line : DeletionRound(c.memberId)) {
            expected.push_back(line);
        }
        expected.push_back("crm_node --list");
        expected.push_back("crm_node --list");
        std::vector<std::string> order = Order(dev);
        // Only the first calls are compared; calls after the three --list lines are cut off.
        ASSERT_GE(order.size(), expected.size());
        order.resize(expected.size());
        EXPECT_EQ(order, expected);
        EXPECT_THAT(hatest::MessagesOf(r, "ha_unbind_remote.cpp"),
                    ElementsAre("WARN ha_unbind_remote.cpp: HAUnbindRemote",
                                "NOTICE ha_unbind_remote.cpp: waiting remote offline:nodeB:6....",
                                "NOTICE ha_unbind_remote.cpp: waiting remote lost:nodeB..."));
        // Contains, not ElementsAre: other constraint messages may appear around the removal
        // notice.
        EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_set_constraint.cpp"),
                    ::testing::Contains("NOTICE ha_crm_set_constraint.cpp: crm remove constraint: 2"));
    }
}

TEST(HaNodeOpsWait, UnbindRemoteWhoseWaitsTimeOut)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    // nodeB stays online and stays listed, so every wait of the unbind times out.
    cluster.status = "nodeA:ONLINE\nnodeB:ONLINE\n";
    cluster.conf = "drbd_ip1=\"169.254.1.2\"\n";
    hatest::Describe(dev, cluster);
    FakeCluster(dev);
    dev.file("/tmp/nodes", "1 nodeA member\n2 nodeB member\n");
    sandbox::Result r = dev.run(
        [] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses();
            const int rc = HAUnbindRemote("bye");
            std::printf("%d %zu %zu", rc, PausesOf(1), PausesOf(30));
            return 0;
        },
        Long());
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // 602 pauses of 1 second and 11 of 30 seconds; the twelve deletion rounds are separated by
    // those 11 longer pauses.
    EXPECT_EQ(r.out, "0 602 11") << "301 pauses for each wait, 11 between the 12 deletion rounds";
    const std::vector<std::string> order = Order(dev);
    for (const std::string &line : DeletionRound("33685161")) {
        // Every command of a round appears exactly 12 times, once per round.
        EXPECT_EQ(Count(order, line), 12u) << line;
    }
    std::vector<std::string> messages = hatest::MessagesOf(r, "ha_unbind_remote.cpp");
    // The waiting notices come once for each of the 11 rounds after which a pause follows.
    EXPECT_EQ(Count(messages, "NOTICE ha_unbind_remote.cpp: waiting remote offline:nodeB:3...."), 11u);
    EXPECT_EQ(Count(messages, "NOTICE ha_unbind_remote.cpp: waiting remote lost:nodeB..."), 11u);
    // Each of the three waits logs its timeout exactly once.
    EXPECT_EQ(Count(messages, "ERROR ha_unbind_remote.cpp: Timed out on waiting remote offline: nodeB"), 1u);
    EXPECT_EQ(Count(messages, "ERROR ha_unbind_remote.cpp: Timed out on waiting remote lost: nodeB"), 1u);
    EXPECT_EQ(Count(messages, "ERROR ha_unbind_remote.cpp: Timed out on waiting remote info deleted: nodeB"),
              1u);
}

TEST(HaNodeOpsWait, UnbindRemoteThatCannotStart)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string host1;
        size_t textLength;
        std::string message;
    };
    // A text of 1016 characters is too long to prepare as a message; the other cases pass 3
    // characters.
    const std::string longText(1016, 't');
    // An empty host1 means no remote. The long text fails message preparation. Markup or a leading
    // '-' in the remote's name is refused.
    const Case cases[] = {
        {"no remote", "", 3, "WARN ha_unbind_remote.cpp: No remote already"},
        {"message too long", "nodeB", 1016,
         "ERROR ha_unbind_remote.cpp: Failed to prepare ais msg [" + longText + "]"},
        {"markup in the remote's name", "node<B>", 3,
         "ERROR ha_unbind_remote.cpp: Refused remote host name: only letters, digits, '-', '.' and '_' may "
         "make it, and not '-' first"},
        {"an option-like remote name", "-x", 3,
         "ERROR ha_unbind_remote.cpp: Refused remote host name: only letters, digits, '-', '.' and '_' may "
         "make it, and not '-' first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Cluster cluster;
        cluster.host1 = c.host1;
        cluster.conf = "drbd_ip1=\"169.254.1.2\"\n";
        hatest::Describe(dev, cluster);
        FakeCluster(dev);
        const size_t length = c.textLength;
        sandbox::Result r = dev.run([length] {
            hatest::ClusterStackRuns();
            hawait::ResetPauses();
            // The run exits 0 only when HAUnbindRemote returned -1, so exited_with(0) checks that
            // result.
            return HAUnbindRemote(std::string(length, 't').c_str()) == -1 ? 0 : 1;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(hatest::MessagesOf(r, "ha_unbind_remote.cpp"),
                    ElementsAre("WARN ha_unbind_remote.cpp: HAUnbindRemote", c.message));
        // Only the rule constraints of the remote node are removed.
        for (const std::string &line : Order(dev)) {
            // rfind with position 0 tests only for the prefix, so each recorded call must be a
            // cibadmin call.
            EXPECT_EQ(line.rfind("cibadmin ", 0), 0u) << line;
        }
        // At least one cibadmin call is expected even though the unbind could not start.
        EXPECT_FALSE(Order(dev).empty());
    }
}

// A configuration whose other node is this one: nothing runs, not even the constraint removal.
TEST(HaNodeOpsWait, UnbindRemoteNeverRemovesThisNode)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        hatest::Cluster cluster;
        std::string message;
    };
    // Builds a cluster from this node's name, both host names and both drbd addresses.
    const auto cluster = [](const char *own, const char *host0, const char *host1, const char *drbdIp0,
                            const char *drbdIp1) {
        hatest::Cluster c;
        c.own = own;
        c.host0 = host0;
        c.host1 = host1;
        c.conf = std::string("drbd_ip0=\"") + drbdIp0 + "\"\ndrbd_ip1=\"" + drbdIp1 + "\"\n";
        return c;
    };
    const Case cases[] = {
        {"both hosts carry this node's name",
         cluster("nodeA", "nodeA", "nodeA", "169.254.1.1", "169.254.1.2"),
         "ERROR ha_unbind_remote.cpp: Refused to unbind nodeA: it is this node's own host name"},
        {"the remote is this node as configured",
         cluster("nodeC", "nodeB", "nodeB", "169.254.1.1", "169.254.1.2"),
         "ERROR ha_unbind_remote.cpp: Refused to unbind nodeB: it is this node's own host name"},
        {"this node holds 169.254.1.2", cluster("nodeA", "nodeA", "nodeB", "169.254.1.2", "10.0.0.2"),
         "ERROR ha_unbind_remote.cpp: Refused to unbind: member id 33685161 is this node's own"},
        {"both hold 169.254.1.1", cluster("nodeA", "nodeA", "nodeB", "169.254.1.1", "169.254.1.1"),
         "ERROR ha_unbind_remote.cpp: Refused to unbind: member id 16907945 is this node's own"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Describe(dev, c.cluster);
        FakeCluster(dev);
        sandbox::Result r = RunUnbind(dev);
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        // Result -1 with no pause, no tool run and no constraint message.
        EXPECT_EQ(r.out, "-1 0x");
        EXPECT_THAT(Order(dev), IsEmpty());
        EXPECT_THAT(hatest::MessagesOf(r, "ha_unbind_remote.cpp"),
                    ElementsAre("WARN ha_unbind_remote.cpp: HAUnbindRemote", c.message));
        EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_set_constraint.cpp"), IsEmpty());
    }
}

TEST(HaNodeOpsWait, ResourceStateOfANode)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int nodeType;
        const char *status;
        const char *locations;
        bool safeMode;
        int expected;
    };
    const char *const online = "nodeA:ONLINE\nnodeB:ONLINE\n";
    // Expected states: 5 in safe mode, 0 for a node type that is neither local nor remote or for a
    // node that is not plainly online, 1 when DUMMY_END runs there, 4 for DUMMY_START without
    // DUMMY_END, 2 for all four resources, 3 for three of them. DUMMY_END gives 1 even beside
    // DUMMY_START.
    const Case cases[] = {
        {"safe mode, whatever the node state", 1, "nodeA:OFFLINE\n", "", true, 5},
        {"host0 is no local or remote node", 3, online, "DUMMY_END nodeA\n", false, 0},
        {"node not online alone", 1, "nodeA:ONLINE STANDBY\n", "DUMMY_END nodeA\n", false, 0},
        {"DUMMY_END", 1, online, "DUMMY_START nodeA\nDUMMY_END nodeA\n", false, 1},
        {"DUMMY_START", 1, online, "DUMMY_START nodeA\nDUMMY_END nodeB\n", false, 4},
        {"all four", 1, online, "CONF_SYNC nodeA\nINFO_SET nodeA\nCHECKPOINT_LAST nodeA\nDRBD nodeA\n", false,
         2},
        {"three of four", 1, online, "CONF_SYNC nodeA\nINFO_SET nodeA\nDRBD nodeA\n", false, 3},
        {"remote node", 2, online, "DUMMY_END nodeB\n", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Cluster cluster;
        cluster.status = c.status;
        hatest::Describe(dev, cluster);
        FakeCluster(dev);
        dev.file("/tmp/locations", c.locations);
        if (c.safeMode) {
            // The safe mode file alone gives 5, even with nodeA offline and no locations.
            dev.file("/var/lib/ha/ha.safemode.info", "");
        }
        const int nodeType = c.nodeType;
        sandbox::Result r = dev.run([nodeType] {
            hatest::ClusterStackRuns();
            const int state = HANodeGetResourceState(nodeType);
            // For node type 1 the local variant must give the same state; otherwise the state is
            // printed twice so one expected string covers every case.
            std::printf("%d %d", state, nodeType == 1 ? HANodeGetLocalResourceState() : state);
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, std::to_string(c.expected) + " " + std::to_string(c.expected));
    }
}

} // namespace
