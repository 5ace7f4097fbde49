// Driving the cluster manager against fake cluster tools: the CIB queries judged by cibadmin's exit
// status, the output of crm_resource --locate and crm_node --list, and the IPaddr2 agent. The
// operations that wait and retry are in wait/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "ha.h"
#include "ha_test_util.h"
#include "sandbox.h"

namespace {

using hatest::Calls;
using hatest::kCibadmin;
using hatest::kCrmNode;
using hatest::kCrmResource;
using hatest::kIPaddr2;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case runs the four CIB queries in a fresh device and prints their results. A cibadmin exit
// of 0 counts as a match. A nonzero exit and a missing cibadmin give the same answers as no match:
// for example, exit 6 prints "1 0 0 0".
TEST(HaCrmSandbox, CibQueriesAnswerByExitStatus)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int status;           // cibadmin's exit status; -1: there is no cibadmin
        const char *expected; // managed, target role, location, IP unmanaged
    };
    const Case cases[] = {
        {"found", 0, "0 1 1 1"},
        {"not found", 6, "1 0 0 0"},
        {"cibadmin cannot run", -1, "1 0 0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // With status -1 no fake cibadmin is installed, so the queries run with the tool absent.
        if (c.status >= 0) {
            dev.tool(sandbox::FakeTool(kCibadmin, "", c.status));
        }
        sandbox::Result r = dev.run([] {
            // The managed query looks for is-managed="false", so a match makes it return 0 and a
            // failed query leaves the resource counted as managed.
            const int managed = HACrmIsResourceManaged("DRBD");
            const int role = HACrmIsTargetRoleExist("INFO_SET");
            const int location = HACrmIsLocationExist("RULE_MEMSIZE");
            std::printf("%d %d %d %d", managed, role, location, HACrmIsIPUnmanaged());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        // No case logs anything, not even the one where cibadmin cannot be started.
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
        // The expected arguments follow the order in which the four queries ran in the child.
        if (c.status >= 0) {
            EXPECT_THAT(
                Calls(dev, kCibadmin),
                ElementsAre(
                    "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" "
                    "and @value=\"false\"]",
                    "-Ql --xpath //nvpair[@id=\"INFO_SET-meta_attributes-target-role\" and "
                    "@name=\"target-role\"]",
                    "-Ql --xpath //rsc_location[@id='RULE_MEMSIZE']",
                    "-Ql --xpath //nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" "
                    "and @value=\"false\"]"));
        }
    }
}

TEST(HaCrmSandbox, BumpAdminEpochPassesTheExitCodeOn)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // The first call exits 0 and the second exits 3, so the output shows the exit code returned
    // unchanged.
    dev.tool(sandbox::FakeTool(kCibadmin, "", 0).then("", 3));
    sandbox::Result r = dev.run([] {
        const int first = HACrmBumpAdminEpoch();
        std::printf("%d %d", first, HACrmBumpAdminEpoch());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 3");
    EXPECT_THAT(Calls(dev, kCibadmin),
                ElementsAre("--modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>",
                            "--modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>"));

    // No cibadmin to start.
    sandbox::Device bare;
    // A device without any cibadmin makes the bump return -1.
    r = bare.run([] {
        std::printf("%d", HACrmBumpAdminEpoch());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "-1");
}

// Each run asks three questions, and each question runs crm_resource --locate once. A node name is
// read after a line's first colon: one character is skipped, and the name runs to the next space.
// Exit 0 uses the names read, 234 keeps them without logging, and any other exit or a kill answers
// 0 and logs once per question.
TEST(HaCrmSandbox, ResourceLocationFromCrmResource)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *out;      // what crm_resource --locate prints
        int status;           // its exit status; -9: killed by SIGKILL
        const char *expected; // asked for nodeA, nodeB, any node
        bool logged;          // "Failed to get resource location of DRBD" (once per question)
    };
    const Case cases[] = {
        {"one node", "resource DRBD is running on: nodeA\n", 0, "1 0 1", false},
        {"more words after the name", "text: nodeA more\n", 0, "1 0 1", false},
        {"two nodes, noise", "  \nno colon here\nx:\nx:y\n\"text: nodeB\"\ntext: nodeA\n", 0, "1 1 1", false},
        {"any character after the colon is skipped", "text:_nodeA\n", 0, "1 0 1", false},
        {"the skipped character ends the line: an empty name", "text:X\n", 0, "0 0 1", false},
        {"a colon at the very end names nothing", "text:\n", 0, "0 0 0", false},
        {"a tab is part of the name", "text: nodeA\tmore\n", 0, "0 0 1", false},
        {"not running: 234", "", 234, "0 0 0", false},
        {"234 keeps the names read", "text: nodeB\n", 234, "0 1 1", false},
        {"another exit code", "text: nodeA\n", 1, "0 0 0", true},
        {"killed", "text: nodeA\n", -9, "0 0 0", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        // A killed case keeps exit status 0 in the FakeTool and replaces its script. The script
        // cats a file from the sandbox's tools directory and then sends SIGKILL to its own shell,
        // so the run ends by signal.
        sandbox::FakeTool tool(kCrmResource, c.out, c.status < 0 ? 0 : c.status);
        if (c.status < 0) {
            tool.script = "/usr/bin/cat /.sandbox/tools/0.out.1\nkill -9 $$";
        }
        dev.tool(tool);
        sandbox::Result r = dev.run([] {
            // Without this step the location queries return 0 without running crm_resource, as the
            // next test shows.
            hatest::ClusterStackRuns();
            const int a = HACrmIsResourceOnNode("nodeA", "DRBD");
            const int b = HACrmIsResourceOnNode("nodeB", "DRBD");
            std::printf("%d %d %d", a, b, HACrmIsResourceRunning("DRBD"));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        const std::string message =
            "ERROR ha_crm_is_resource_on_node.cpp: Failed to get resource location of DRBD";
        if (c.logged) {
            // Three messages, because each of the three questions fails on its own.
            EXPECT_THAT(hatest::Messages(r), ElementsAre(message, message, message));
        } else {
            EXPECT_THAT(hatest::Messages(r), IsEmpty());
        }
        EXPECT_THAT(
            Calls(dev, kCrmResource),
            ElementsAre("--resource DRBD --locate", "--resource DRBD --locate", "--resource DRBD --locate"));
    }
}

// A null resource name answers 0 and leaves error code 0x0D00. Without ClusterStackRuns, a named
// resource also answers 0. Neither case runs crm_resource or logs anything.
TEST(HaCrmSandbox, ResourceLocationNeedsAResourceAndTheClusterStack)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.tool(sandbox::FakeTool(kCrmResource, "text: nodeA\n", 0));
    sandbox::Result r = dev.run([] {
        // The error code is cleared first so that the value read back comes only from the
        // null-resource call.
        VLIBCErrSet(0, "", 0);
        const int noResource = HACrmIsResourceOnNode("nodeA", nullptr);
        const unsigned code = VLIBCErrGet();
        // No pid files: the daemons do not run.
        std::printf("%d 0x%04X %d", noResource, code, HACrmIsResourceOnNode("nodeA", "DRBD"));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0x0D00 0");
    EXPECT_THAT(hatest::Messages(r), IsEmpty());
    EXPECT_THAT(Calls(dev, kCrmResource), IsEmpty());
}

// HACrmListNodes returns the number of distinct names it kept and replaces the set. A trimmed line
// counts only when it splits on single spaces into exactly three fields and the third is not
// "lost". A failing crm_node returns -1 and leaves the set as it was.
TEST(HaCrmSandbox, NodeListFromCrmNode)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        const char *out;
        int status;
        const char *expected; // count, then the set afterwards
    };
    const Case cases[] = {
        {"lost nodes left out", "1 nodeA ok\n2 nodeB lost\n3 nodeC ok\n", 0, "2 nodeA nodeC"},
        {"failing crm_node leaves the set", "1 nodeA ok\n", 1, "-1 old"},
        {"two blanks make four fields", "1 nodeA  ok\n", 0, "0"},
        {"an empty name field", "1  ok\n", 0, "1 "},
        {"trimmed, blank lines and other shapes skipped", "  1 nodeA member \r\n\n2 nodeB\n1 2 3 4\n", 0,
         "1 nodeA"},
        {"a name listed twice", "1 nodeA ok\n1 nodeA member\n", 0, "1 nodeA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.tool(sandbox::FakeTool(kCrmNode, c.out, c.status));
        sandbox::Result r = dev.run([] {
            // The set starts with "old", so the output shows whether it was cleared: only the
            // failing case keeps it.
            std::set<std::string> nodes{"old"};
            std::printf("%d", HACrmListNodes(nodes));
            for (const std::string &node : nodes) {
                std::printf(" %s", node.c_str());
            }
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
        EXPECT_THAT(Calls(dev, kCrmNode), ElementsAre("--list"));
    }
}

// A nonzero stop argument runs IPaddr2 with "stop" and zero runs it with "start". An agent exit of
// 0 returns 1. A nonzero exit, a kill or a missing agent returns 0, all without logging.
TEST(HaCrmSandbox, IPAgentRunsWithOnlyOcfRoot)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int stop;
        int status; // -9: killed by SIGKILL; -1: no agent
        int expected;
    };
    const Case cases[] = {
        {"stop", 1, 0, 1},    {"start", 0, 0, 1},     {"failing", 2, 1, 0},
        {"killed", 1, -9, 0}, {"no agent", 1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        if (c.status != -1) {
            sandbox::FakeTool agent(kIPaddr2, "", c.status < 0 ? 0 : c.status);
            // log_env records the agent's environment so that the call list carries it.
            agent.log_env = true;
            if (c.status == -9) {
                agent.script = "kill -9 $$";
            }
            dev.tool(agent);
        }
        const int stop = c.stop;
        // The child's exit code is HACrmRunIPAgent's return value.
        sandbox::Result r = dev.run([stop] { return HACrmRunIPAgent(stop); });
        // This checks exited rather than exited_with, because the expected code differs per case.
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.expected);
        EXPECT_THAT(hatest::Messages(r), IsEmpty());
        // With no agent there is no call to inspect.
        if (c.status == -1) {
            continue;
        }
        const std::vector<sandbox::ToolCall> calls = dev.tool_calls(kIPaddr2);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_THAT(calls[0].argv, ElementsAre(kIPaddr2, c.stop ? "stop" : "start"));
        std::vector<std::string> env;
        for (const std::string &var : calls[0].env) {
            // What the shell of the fake agent adds itself.
            if (var.rfind("PWD=", 0) != 0 && var.rfind("SHLVL=", 0) != 0 && var.rfind("_=", 0) != 0) {
                env.push_back(var);
            }
        }
        // OCF_ROOT is the only variable left, so none of the test process's environment reaches
        // the agent.
        EXPECT_THAT(env, ElementsAre("OCF_ROOT=/var/packages/Twinhold/target/lib/ocf"));
    }
}

// The agent starts with the stop signals at their defaults, whatever its caller ignores.
// The stop signals this test program was started with ignored (a run under nohup, in the
// background): those stay ignored in every child, whatever the code sets meanwhile.
const std::set<int> g_ignoredAtStart = [] {
    // Passing sigaction a null new action only reads the current disposition. This runs during
    // static initialisation, before any test changes a handler.
    std::set<int> ignored;
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction sa {};
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
            ignored.insert(iSignal);
        }
    }
    return ignored;
}();

// The child ignores all four stop signals before running the agent. The agent's script saves its
// SigIgn line, and each signal must be ignored there only if it was ignored when this program
// started.
TEST(HaCrmSandbox, IPAgentStartsWithTheStopSignalsAsTheProgramsCallerLeftThem)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::FakeTool agent(kIPaddr2);
    agent.script = "/usr/bin/grep '^SigIgn:' /proc/$$/status > /tmp/agent.sig";
    dev.tool(agent);
    sandbox::Result r = dev.run([] {
        for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            signal(iSignal, SIG_IGN);
        }
        return HACrmRunIPAgent(1);
    });
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exit_code, 1);
    const std::string line = dev.read("/tmp/agent.sig");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    // SigIgn is a hex mask where signal n is bit n-1. For example, SIGINT, which is 2, sets 0x2.
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    for (int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EQ((ignored & (1ull << (iSignal - 1))) != 0, g_ignoredAtStart.count(iSignal) == 1) << iSignal;
    }
}

// Host 1 resolves to nodeA and host 2 to nodeB under the default cluster description. Exit 0 makes
// all three queries answer 1, and exit 1 makes them answer 0.
TEST(HaCrmSandbox, NodeQueriesByHostName)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int status;           // cibadmin's exit status
        const char *expected; // failed operation (local), node exists (remote), any rule (remote)
    };
    const Case cases[] = {{"found", 0, "1 1 1"}, {"not found", 1, "0 0 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        hatest::Describe(dev, hatest::Cluster{});
        dev.tool(sandbox::FakeTool(kCibadmin, "", c.status));
        sandbox::Result r = dev.run([] {
            const int failed = HACrmHasFailedOperation(1);
            const int exists = HACrmIsNodeExist(2);
            std::printf("%d %d %d", failed, exists, HACrmHasNodeConstraint(2));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.expected);
        EXPECT_THAT(
            Calls(dev, kCibadmin),
            ElementsAre(
                "--query --local --xpath //node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]",
                "--query --local --xpath //node[@id=\"nodeB\"]",
                "--query --local --xpath //rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" "
                "or "
                "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_SB_nodeB\") and (@node=\"nodeB\")]"));
        // Only the first two queries log from this source. The constraint query adds nothing here.
        EXPECT_THAT(
            hatest::MessagesOf(r, "ha_crm_node_query.cpp"),
            ElementsAre(
                "INFO ha_crm_node_query.cpp: Query failed operations with XPath: "
                "//node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]",
                "DEBUG ha_crm_node_query.cpp: HACrmIsNodeExist: 2",
                "INFO ha_crm_node_query.cpp: Query node existence with XPath: //node[@id=\"nodeB\"]"));
    }
}

// The second argument chose the rule: 5 queried RULE_SB_nodeB, 3 queried RULE_MEMSIZE, and 7 ran
// no query and answered 0.
TEST(HaCrmSandbox, ConstraintOfARuleOnANode)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.tool(sandbox::FakeTool(kCibadmin, "", 0));
    hatest::Cluster cluster;
    // Both nodes are listed online for the first run.
    cluster.status = "nodeA:ONLINE\nnodeB:ONLINE\n";
    hatest::Describe(dev, cluster);
    sandbox::Result r = dev.run([] {
        hatest::ClusterStackRuns();
        const int standby = HACrmIsConstraintExist(2, 5);
        const int memsize = HACrmIsConstraintExist(1, 3);
        std::printf("%d %d %d", standby, memsize, HACrmIsConstraintExist(1, 7));
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "1 1 0");
    EXPECT_THAT(Calls(dev, kCibadmin),
                ElementsAre("--query --xpath //rsc_location[@id=\"RULE_SB_nodeB\" and @node=\"nodeB\"]",
                            "--query --xpath //rsc_location[@id=\"RULE_MEMSIZE\" and @node=\"nodeA\"]"));

    // Host0 online and host1 down without a host name (cluster status 5): the remote node's
    // constraints are not asked for.
    cluster.host1 = "";
    // Describing the same device again replaces its cluster description before the second run.
    hatest::Describe(dev, cluster);
    r = dev.run([] {
        hatest::ClusterStackRuns();
        const int remote = HACrmIsConstraintExist(2, 0);
        std::printf("%d %d", remote, HAGetClusterStatus());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 5");
    // The count stays at the two calls from the first run, so the remote query added none.
    EXPECT_EQ(Calls(dev, kCibadmin).size(), 2u);
    EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_node_query.cpp"), IsEmpty());
}

// For node type 4 the host name is either missing or refused by the name check, so all four
// queries answer 0 and cibadmin never runs.
TEST(HaCrmSandbox, NodeQueriesWithoutAUsableHostName)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        std::string host1;
        std::vector<std::string> messages; // of the libcrm sources
    };
    const std::string refused =
        "ERROR crm_node_hostname.cpp: Refused host name of node type 4: only letters, "
        "digits, '-', '.' and '_' may make it, and not '-' first";
    const std::string noHost = "ERROR ha_crm_node_query.cpp: Failed to get host name of node type 4";
    // Four refusals, one per query, are followed by a single failure message from the query
    // source.
    const std::vector<std::string> allRefused = {refused, refused, refused, refused, noHost};
    const Case cases[] = {
        {"no host name", "", {noHost}},
        // A quote would end the XPath's value and widen the query.
        {"a quote in the host name", "x\\\" or @id!=\\\"", allRefused},
        {"markup in the host name", "x/><evil", allRefused},
        {"an option-like host name", "-x", allRefused},
        {"a blank in the host name", "node B", allRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.tool(sandbox::FakeTool(kCibadmin, "", 0));
        hatest::Cluster cluster;
        cluster.host1 = c.host1;
        hatest::Describe(dev, cluster);
        sandbox::Result r = dev.run([] {
            hatest::ClusterStackRuns();
            const int a = HACrmHasFailedOperation(4);
            const int b = HACrmIsNodeExist(4);
            const int d = HACrmHasNodeConstraint(4);
            std::printf("%d %d %d %d", a, b, d, HACrmIsConstraintExist(4, 0));
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, "0 0 0 0");
        EXPECT_THAT(Calls(dev, kCibadmin), IsEmpty());
        // The messages are joined by source, hostname ones first, so the comparison follows that
        // order rather than the order they were logged.
        std::vector<std::string> messages = hatest::MessagesOf(r, "crm_node_hostname.cpp");
        for (const std::string &m : hatest::MessagesOf(r, "ha_crm_node_query.cpp")) {
            messages.push_back(m);
        }
        EXPECT_EQ(messages, c.messages);
    }
}

} // namespace
