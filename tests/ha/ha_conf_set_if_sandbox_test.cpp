// Storing an interface's LAN entry and having the cluster restart its address resource, with the
// cluster stack's tools faked: crm_resource keeps the is-managed value it is given, cibadmin finds
// "false" only when that is what was kept, and the IPaddr2 agent answers stop and start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ha.h"
#include "sandbox.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr char kConf[] = "/usr/vexa/etc/packages/Twinhold/ha.conf";
constexpr char kCrmResource[] = "/var/packages/Twinhold/target/usr/bin/crm_resource";
constexpr char kCibadmin[] = "/var/packages/Twinhold/target/usr/bin/cibadmin";
constexpr char kIPaddr2[] = "/var/packages/Twinhold/target/lib/ocf/resource.d/quenmark/IPaddr2";

// The texts of the messages logged from ha_conf_set_if.cpp, after their level word.
std::vector<std::string> OwnMessages(const sandbox::Result &r)
{
    std::vector<std::string> out;
    for (const sandbox::LogLine &l : r.log) {
        const std::string &m = l.message;
        if (m.find(" ha_conf_set_if.cpp:") == std::string::npos) {
            continue;
        }
        // Keeps the level word and the text after the first ": ". For example, "[HA-ERROR]
        // ha_conf_set_if.cpp:88: Failed to restart ip." becomes "ERROR Failed to restart ip.": the
        // level runs from index 4 up to the ']' at index 9, and the text starts after the ": "
        // that follows the line number.
        out.push_back(m.substr(4, m.find(']') - 4) + " " + m.substr(m.find(": ") + 2));
    }
    return out;
}

// One run of HAConfSetIf on a fresh device. Only whether result is zero is checked, because the
// run turns the return value into exit code 0 or 1.
struct SetIfCase {
    const char *name;
    bool running;
    const char *ifName;
    int32_t enable;
    int agentStop; // exit status of the agent's stop
    int result;
    std::vector<std::string> lines;    // lines the configuration file must hold afterwards
    std::vector<std::string> absent;   // keys it must not hold
    const char *agentCalls;            // the agent's commands, blank-separated
    std::vector<std::string> messages; // from ha_conf_set_if.cpp
};

TEST(HaConfSetIfSandbox, StoresTheEntryAndRestartsTheAddress)
{
    SANDBOX_REQUIRE();
    const SetIfCase cases[] = {
        {"enable a plain interface",
         true,
         "eth1",
         1,
         0,
         0,
         {"ha_if1=\"eth1\"", "ha_ip1=\"10.1.1.1\"", "ha_netmask1=\"255.0.0.0\"", "ha_if_enabled1=\"true\""},
         {"ha_bond_ip", "ha_bond_if_enabled"},
         "stop start",
         {}},
        {"disable a bond: only the flag",
         true,
         "ovs_bond2",
         0,
         0,
         0,
         {"ha_bond_if2=\"old\"", "ha_bond_if_enabled2=\"false\""},
         {"ha_bond_ip2", "10.1.1.1"},
         "stop start",
         {}},
        {"enable other than 1 counts as disable",
         true,
         "bond2",
         2,
         0,
         0,
         {"ha_bond_if_enabled2=\"false\""},
         {"10.1.1.1"},
         "stop start",
         {}},
        {"LAN 12: each write fails, the restart still runs",
         true,
         "eth12",
         1,
         0,
         -1,
         {},
         {"eth12"},
         "stop start",
         {"ERROR Failed to set config:30. idx:12.", "ERROR Failed to set config:31. idx:12.",
          "ERROR Failed to set config:32. idx:12.", "ERROR Failed to set config:33. idx:12."}},
        {"a negative LAN index: the flag's write fails",
         true,
         "eth-1",
         0,
         0,
         -1,
         {},
         {"ha_if_enabled"},
         "stop start",
         {"ERROR Failed to set config:33. idx:-1."}},
        {"agent cannot stop",
         true,
         "eth1",
         1,
         1,
         -1,
         {"ha_ip1=\"10.1.1.1\""},
         {},
         "stop",
         {"ERROR Failed to restart ip."}},
        {"service stopped", false, "eth1", 1, 0, -1, {}, {"ha_ip1"}, "", {"ERROR ha not runnign"}},
        {"not an interface kind",
         true,
         "wlan0",
         1,
         0,
         -1,
         {},
         {"ha_ip"},
         "",
         {"ERROR Failed to parse interface wlan0"}},
    };
    for (const SetIfCase &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        sandbox::FakeTool crmResource(kCrmResource);
        // The fake crm_resource stores its seventh argument in /tmp/ip-managed. The fake cibadmin
        // then exits 0 only while that stored value is exactly "false".
        crmResource.script = "echo \"$7\" >/tmp/ip-managed";
        sandbox::FakeTool cibadmin(kCibadmin);
        cibadmin.script = "[ \"$(/usr/bin/cat /tmp/ip-managed 2>/dev/null)\" = false ] && exit 0; exit 1";
        sandbox::FakeTool agent(kIPaddr2);
        // The fake agent exits with the case's agentStop for "stop" and with 0 for any other
        // command, so only the stop step can be made to fail.
        agent.script = "[ \"$1\" = stop ] && exit " + std::to_string(c.agentStop) + "; exit 0";
        // The configuration already holds ha_bond_if2="old". The bond cases use it to show that
        // only the enabled flag is written and the old interface value stays. The choice of marker
        // file decides whether the service counts as running.
        dev.dir("/run/vexasdk/lock")
            .dir("/tmp/ha")
            .file(kConf, "host0=\"node-a\"\nha_bond_if2=\"old\"\n")
            .file(c.running ? "/tmp/.ha.running" : "/tmp/.ha.not.running", "")
            .tool(crmResource)
            .tool(cibadmin)
            .tool(agent);
        // Plain copies of the two fields are captured by value, so the sandboxed lambda does not
        // reach back into the case table.
        const char *ifName = c.ifName;
        const int32_t enable = c.enable;
        sandbox::Result r = dev.run(
            [ifName, enable] { return HAConfSetIf(ifName, "10.1.1.1", "255.0.0.0", enable) == 0 ? 0 : 1; });
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exit_code, c.result == 0 ? 0 : 1);
        const std::string conf = dev.read(kConf);
        for (const std::string &line : c.lines) {
            // A "\n" is appended so that each expected line must end where a line of the file
            // ends.
            EXPECT_THAT(conf, HasSubstr(line + "\n"));
        }
        for (const std::string &text : c.absent) {
            EXPECT_THAT(conf, Not(HasSubstr(text)));
        }
        std::string calls;
        // The agent's first arguments are joined with blanks. A stop followed by a start gives
        // "stop start", and no call gives "".
        for (const sandbox::ToolCall &call : dev.tool_calls(kIPaddr2)) {
            calls += (calls.empty() ? "" : " ") + call.argv.at(1);
        }
        EXPECT_EQ(calls, c.agentCalls);
        EXPECT_EQ(OwnMessages(r), c.messages);
    }
}

TEST(HaConfSetIfSandbox, MissingTextsAreRefused)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    // Only the agent is faked, so any restart attempt would show up in its call list.
    dev.file("/tmp/.ha.running", "").tool(sandbox::FakeTool(kIPaddr2));
    sandbox::Result r = dev.run([] {
        // The && chain stops at the first call that does not return -1, which makes the run exit
        // 1.
        return HAConfSetIf(nullptr, "a", "m", 1) == -1 && HAConfSetIf("eth0", nullptr, "m", 1) == -1 &&
                       HAConfSetIf("eth0", "a", nullptr, 0) == -1
                   ? 0
                   : 1;
    });
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    // Each of the three refusals logs exactly one message of its own.
    EXPECT_EQ(OwnMessages(r).size(), 3u);
    EXPECT_TRUE(dev.tool_calls(kIPaddr2).empty());
}

} // namespace
