// The cluster-manager operations that wait for the CIB to show a change: the shared retry (five
// runs 3 s apart), the IP resource's managed flag and restart, and the clean-up of leftovers, with
// the operation lock held around each change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../ha_test_util.h"
#include "ha.h"
#include "pauses.h"
#include "sandbox.h"

namespace {

using hatest::Calls;
using hatest::kCibadmin;
using hatest::kCrm;
using hatest::kCrmResource;
using hatest::kIPaddr2;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The operation lock the library holds around each cluster change; kRecordLock probes it with a
// non-blocking flock and HoldCrmLock takes it, and the IP test expects the file to remain once the
// run ends.
constexpr char kCrmLock[] = "/tmp/ha/.ha.crm_operation.lock";

// Shell code for a fake tool: appends "held" or "free" to /tmp/lockstate, as the operation lock
// stands while the tool runs.
const std::string kRecordLock =
    "if /usr/bin/flock -n " + std::string(kCrmLock) +
    " true; then echo free >>/tmp/lockstate; else echo held >>/tmp/lockstate; fi\n";

// Inside a run: another open file description holds the operation lock, as another process would.
int HoldCrmLock()
{
    // The result is ignored: the directory may already exist, and it only has to be there before
    // open() creates the lock file inside it.
    mkdir("/tmp/ha", 0755);
    // Callers never close the returned descriptor, so the exclusive lock belongs to this open file
    // description for the rest of the run and every flock the library tries on its own descriptor
    // fails.
    const int fd = open(kCrmLock, O_RDWR | O_CREAT, 0644);
    // LOCK_NB makes a held lock fail at once instead of blocking; a failed open and a failed lock
    // both give -1.
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? fd : -1;
}

// The printed result shows how HACrmRetryUntil works: it runs the command first and then asks the
// check, so even a check that already agrees costs one run; with passAfter 3 it runs three times
// with two 3 s pauses, and a check that never agrees gives five runs, four pauses and a timeout
// error.
TEST(HaCrmWait, RetryRunsTheCommandUntilTheCheckAgrees)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        // With 0 the script's first test "[ 0 -gt 0 ]" is false, so every query exits 1 and the
        // constraint is never found.
        int passAfter;      // the query finds the constraint once --create ran this often (0: never)
        int expected;       // what is waited for: 1 present, 0 absent
        // The return code of HACrmRetryUntil, then the pauses in the form PausesText writes them:
        // a count with "x", then each pause in seconds.
        const char *result; // answer and pauses
        size_t runs;        // of the command
        bool timeout;
    };
    const Case cases[] = {
        {"passes after the third run", 3, 1, "1 2x 3 3", 3, false},
        {"never passes", 0, 1, "0 4x 3 3 3 3", 5, true},
        {"already as expected", 0, 0, "1 0x", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        sandbox::FakeTool cibadmin(kCibadmin);
        // A --create call adds one line to /tmp/creates and exits 0; any other call is the check,
        // which counts those lines and exits 0 only once the count has reached passAfter.
        cibadmin.script = "if [ \"$1\" = --create ]; then echo run >>/tmp/creates; exit 0; fi\n"
                          "n=$(/usr/bin/cat /tmp/creates | /usr/bin/wc -l)\n"
                          "[ " +
                          std::to_string(c.passAfter) + " -gt 0 ] && [ $n -ge " +
                          std::to_string(c.passAfter) + " ] && exit 0\nexit 1";
        dev.tool(cibadmin);
        const int expected = c.expected;
        sandbox::Result r = dev.run([expected] {
            // Clears any pauses recorded so far, so the printed pauses are only those of the call
            // under test.
            hawait::ResetPauses();
            // A null-terminated argument vector; the const_cast is only there because
            // HACrmRetryUntil takes char *const *.
            const char *const argv[] = {kCibadmin, "--create", "-X", "<x/>", nullptr};
            const int rc =
                HACrmRetryUntil("RULE_X", HACrmIsLocationExist, expected, const_cast<char *const *>(argv));
            std::printf("%d %s", rc, hawait::PausesText().c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_EQ(r.out, c.result);
        size_t creates = 0;
        // The check calls go to the same tool, so only calls that match the --create arguments are
        // counted; each true comparison adds 1.
        for (const std::string &call : Calls(dev, kCibadmin)) {
            creates += call == "--create -X <x/>";
        }
        EXPECT_EQ(creates, c.runs);
        // A timeout is reported by exactly one ERROR message naming the label; the passing cases
        // log nothing.
        if (c.timeout) {
            EXPECT_THAT(hatest::Messages(r),
                        ElementsAre("ERROR ha_crm_retry_until.cpp: check RULE_X timeout"));
        } else {
            EXPECT_THAT(hatest::Messages(r), IsEmpty());
        }
    }
}

// A fake CIB for the IP resource: crm_resource stores the is-managed value it is given (and notes
// the operation lock), cibadmin finds is-managed "false" only when that is what was stored.
void IpTools(sandbox::Device &dev, int agentStopStatus, int agentStartStatus)
{
    sandbox::FakeTool crmResource(kCrmResource);
    // "$7" is the value after --parameter-value: in "--resource IP --set-parameter is-managed
    // --meta --parameter-value false" it is the seventh argument, so "false" or "true" is stored.
    crmResource.script = kRecordLock + "echo \"$7\" >/tmp/ip-managed";
    sandbox::FakeTool cibadmin(kCibadmin);
    // A missing file reads as empty, so the query fails until crm_resource has stored "false"; the
    // check therefore sees the IP as unmanaged only after an unmanage.
    cibadmin.script = "[ \"$(/usr/bin/cat /tmp/ip-managed 2>/dev/null)\" = false ] && exit 0; exit 1";
    sandbox::FakeTool agent(kIPaddr2);
    // A first argument of stop exits with the stop status, and any other call exits with the start
    // status.
    agent.script = "[ \"$1\" = stop ] && exit " + std::to_string(agentStopStatus) + "; exit " +
                   std::to_string(agentStartStatus);
    dev.tool(crmResource).tool(cibadmin).tool(agent);
}

// "0 1 0 0 0x": unmanage and manage both return 0, the unmanaged query turns from 1 back to 0, and
// no pause is taken because each check agrees on its first look.
TEST(HaCrmWait, IpManagedFlagUnderTheOperationLock)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    IpTools(dev, 0, 0);
    sandbox::Result r = dev.run([] {
        hawait::ResetPauses();
        const int a = HACrmUnmanageIP();
        const int unmanaged = HACrmIsIPUnmanaged();
        const int b = HACrmManageIP();
        std::printf("%d %d %d %d %s", a, unmanaged, b, HACrmIsIPUnmanaged(), hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 1 0 0 0x");
    EXPECT_THAT(hatest::Messages(r), ElementsAre("NOTICE ha_crm_ip_managed.cpp: HA crm unmanage IP",
                                                 "NOTICE ha_crm_ip_managed.cpp: HA crm manage IP"));
    EXPECT_THAT(Calls(dev, kCrmResource),
                ElementsAre("--resource IP --set-parameter is-managed --meta --parameter-value false",
                            "--resource IP --set-parameter is-managed --meta --parameter-value true"));
    // One line per crm_resource run; each says "held" because the tool's flock -n failed while the
    // library held the lock.
    EXPECT_EQ(dev.read("/tmp/lockstate"), "held\nheld\n");
    EXPECT_TRUE(dev.exists(kCrmLock));
}

// When another holder has the lock, HACrmSetIPManaged tries ten times with a 1 s pause after each
// try, logs an error and still makes the change, returning 0.
TEST(HaCrmWait, IpManagedFlagWithoutTheLock)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    IpTools(dev, 0, 0);
    sandbox::Result r = dev.run([] {
        // Returning 2 fails exited_with(0), so a lock that could not be taken shows up as a failed
        // setup rather than as a result.
        if (HoldCrmLock() < 0) {
            return 2;
        }
        hawait::ResetPauses();
        const int rc = HACrmSetIPManaged(0);
        std::printf("%d %s", rc, hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 10x 1 1 1 1 1 1 1 1 1 1") << "ten retries of the lock, then the change all the same";
    EXPECT_THAT(hatest::Messages(r),
                ElementsAre("ERROR ha_crm_ip_managed.cpp: Failed to lock file for operating IP"));
    EXPECT_THAT(Calls(dev, kCrmResource),
                ElementsAre("--resource IP --set-parameter is-managed --meta --parameter-value false"));
}

TEST(HaCrmWait, RestartIP)
{
    SANDBOX_REQUIRE();
    struct Case {
        const char *name;
        int stopStatus;
        int startStatus;
        int expected;
        const char *agentCalls;
        const char *failure;      // the message, or nullptr
        const char *managedAfter; // what crm_resource stored last
    };
    const Case cases[] = {
        {"stop and start", 0, 0, 0, "stop start", nullptr, "true"},
        {"stop fails", 1, 0, -1, "stop", "ERROR ha_crm_ip_managed.cpp: Failed to stop ip", "false"},
        {"start fails", 0, 7, -1, "stop start", "ERROR ha_crm_ip_managed.cpp: Failed to start ip", "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        IpTools(dev, c.stopStatus, c.startStatus);
        // Only the exit status carries the outcome back; any nonzero return becomes 1.
        sandbox::Result r = dev.run([] { return HACrmRestartIP() == 0 ? 0 : 1; });
        ASSERT_TRUE(r.exited) << r.describe();
        // Only zero against nonzero matters here; the library's -1 shows up as exit code 1.
        EXPECT_EQ(r.exit_code, c.expected == 0 ? 0 : 1);
        // Joins the agent's arguments with spaces, such as "stop start", or only "stop" when a
        // failed stop means start is never run.
        std::string agentCalls;
        for (const std::string &call : Calls(dev, kIPaddr2)) {
            agentCalls += (agentCalls.empty() ? "" : " ") + call;
        }
        EXPECT_EQ(agentCalls, c.agentCalls);
        // Only a full restart stores "true" again; after either failure the last value stored is
        // the "false" from the unmanage that comes first.
        EXPECT_EQ(dev.read("/tmp/ip-managed"), std::string(c.managedAfter) + "\n");
        std::vector<std::string> expected = {"NOTICE ha_crm_ip_managed.cpp: HA crm unmanage IP"};
        // The unmanage notice always comes first; the failure message then takes the place of the
        // manage notice.
        expected.push_back(c.failure ? c.failure : "NOTICE ha_crm_ip_managed.cpp: HA crm manage IP");
        EXPECT_EQ(hatest::Messages(r), expected);
    }
}

// With every query failing, each of the seven leftovers is deleted once and then checked once; the
// two location constraints are removed through crm and the five meta attributes through
// crm_resource.
TEST(HaCrmWait, CleanStateRemovesTheLeftovers)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    sandbox::FakeTool crm(kCrm);
    crm.script = kRecordLock;
    sandbox::FakeTool crmResource(kCrmResource);
    crmResource.script = kRecordLock;
    // Nothing is found any more: every leftover is gone after its first command.
    dev.tool(crm).tool(crmResource).tool(sandbox::FakeTool(kCibadmin, "", 1));
    sandbox::Result r = dev.run([] {
        hawait::ResetPauses();
        const int rc = HACrmCleanState();
        std::printf("%d %s", rc, hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0x");
    EXPECT_THAT(hatest::Messages(r), IsEmpty());
    EXPECT_THAT(Calls(dev, kCrm), ElementsAre("configure delete cli-standby-DUMMY_START",
                                              "configure delete cli-prefer-DUMMY_START"));
    EXPECT_THAT(Calls(dev, kCrmResource),
                ElementsAre("--resource INFO_SET --delete-parameter target-role --meta",
                            "--resource CONF_SYNC --delete-parameter target-role --meta",
                            "--resource CHECKPOINT_LAST --delete-parameter target-role --meta",
                            "--resource DRBD --delete-parameter target-role --meta",
                            "--resource DRBD --delete-parameter is-managed --meta"));
    // Each query matches the delete just before it; only the DRBD is-managed query also requires
    // the value "false".
    EXPECT_THAT(
        Calls(dev, kCibadmin),
        ElementsAre(
            "-Ql --xpath //rsc_location[@id='cli-standby-DUMMY_START']",
            "-Ql --xpath //rsc_location[@id='cli-prefer-DUMMY_START']",
            "-Ql --xpath //nvpair[@id=\"INFO_SET-meta_attributes-target-role\" and @name=\"target-role\"]",
            "-Ql --xpath //nvpair[@id=\"CONF_SYNC-meta_attributes-target-role\" and @name=\"target-role\"]",
            "-Ql --xpath //nvpair[@id=\"CHECKPOINT_LAST-meta_attributes-target-role\" and "
            "@name=\"target-role\"]",
            "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-target-role\" and @name=\"target-role\"]",
            "-Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and "
            "@value=\"false\"]"));
    // Seven lines, one per crm or crm_resource run; cibadmin does not record the lock, so its
    // queries add no lines.
    EXPECT_EQ(dev.read("/tmp/lockstate"), "held\nheld\nheld\nheld\nheld\nheld\nheld\n");
}

// When another holder has the lock, clean-up pauses ten times, logs an error and still runs all
// seven delete commands.
TEST(HaCrmWait, CleanStateWithoutTheLock)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    dev.tool(sandbox::FakeTool(kCrm, "", 0))
        .tool(sandbox::FakeTool(kCrmResource, "", 0))
        .tool(sandbox::FakeTool(kCibadmin, "", 1));
    sandbox::Result r = dev.run([] {
        if (HoldCrmLock() < 0) {
            return 2;
        }
        hawait::ResetPauses();
        const int rc = HACrmCleanState();
        // Only the number of pauses is printed here, not their lengths.
        std::printf("%d %zu", rc, hawait::Pauses().size());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 10");
    EXPECT_THAT(hatest::Messages(r),
                ElementsAre("ERROR ha_crm_clean_state.cpp: Failed to lock for clean state"));
    EXPECT_EQ(Calls(dev, kCrm).size() + Calls(dev, kCrmResource).size(), 7u);
}

// cibadmin as a CIB of location constraints: --create adds the id it is given, --delete removes the
// id of its XPath, -Ql finds an id that is there. Each call notes the operation lock.
sandbox::FakeTool ConstraintCib()
{
    sandbox::FakeTool cibadmin(kCibadmin);
    // kRecordLock comes first, so every call notes the lock before its case runs; touch makes sure
    // grep always has a file to read.
    cibadmin.script = kRecordLock + R"sh(touch /tmp/cib
case "$1" in
--create) echo "$3" | /usr/bin/sed 's/.* id="\([^"]*\)".*/\1/' >>/tmp/cib ;;
--delete) id=$(echo "$3" | /usr/bin/sed "s/.*@id='\([^']*\)'.*/\1/")
          /usr/bin/grep -vx "$id" /tmp/cib >/tmp/cib.new; mv /tmp/cib.new /tmp/cib ;;
-Ql) id=$(echo "$3" | /usr/bin/sed "s/.*@id='\([^']*\)'.*/\1/"); /usr/bin/grep -qx "$id" /tmp/cib ;;
esac)sh";
    return cibadmin;
}

// Rule 5 on node type 2 gives the id RULE_SB_nodeB; each change is followed by its own check under
// the lock, before the test's plain query, which runs without the lock.
TEST(HaCrmWait, AddAndRemoveAConstraint)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Describe(dev, hatest::Cluster{});
    dev.tool(ConstraintCib());
    sandbox::Result r = dev.run([] {
        hawait::ResetPauses();
        const int add = HACrmSetConstraint(1, 2, 5);
        const int present = HACrmIsLocationExist("RULE_SB_nodeB");
        const int remove = HACrmSetConstraint(0, 2, 5);
        std::printf("%d %d %d %d %s", add, present, remove, HACrmIsLocationExist("RULE_SB_nodeB"),
                    hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Add and remove both return 0, the plain queries find the rule and then miss it, and there is
    // no pause because each check agrees on its first look.
    EXPECT_EQ(r.out, "0 1 0 0 0x");
    EXPECT_THAT(
        Calls(dev, kCibadmin),
        ElementsAre("--create -X <configuration ><constraints ><rsc_location id=\"RULE_SB_nodeB\" "
                    "node=\"nodeB\" rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>",
                    "-Ql --xpath //rsc_location[@id='RULE_SB_nodeB']",
                    "-Ql --xpath //rsc_location[@id='RULE_SB_nodeB']",
                    "--delete --xpath //rsc_location[@id='RULE_SB_nodeB']",
                    "-Ql --xpath //rsc_location[@id='RULE_SB_nodeB']",
                    "-Ql --xpath //rsc_location[@id='RULE_SB_nodeB']"));
    EXPECT_EQ(dev.read("/tmp/lockstate"), "held\nheld\nfree\nheld\nheld\nfree\n")
        << "the changes and their checks under the lock, the plain queries without";
    EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_set_constraint.cpp"),
                ElementsAre("INFO ha_crm_set_constraint.cpp: Add constraint RULE_SB_nodeB on node nodeB",
                            "INFO ha_crm_set_constraint.cpp: Remove constraint RULE_SB_nodeB"));
}

// HACrmSetConstraint takes (add, node type, rule). An unknown rule returns -1 without a cibadmin
// call or a message from ha_crm_set_constraint.cpp. Node type 4 gives no host name here, so only
// removing rule 0 (RULE_SYNC_DONE) goes ahead.
TEST(HaCrmWait, ConstraintsThatCannotBeNamed)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Cluster cluster;
    cluster.host1 = "";
    hatest::Describe(dev, cluster);
    dev.tool(ConstraintCib());
    sandbox::Result r = dev.run([] {
        hawait::ResetPauses();
        const int unknownRule = HACrmSetConstraint(1, 1, 7);
        const int addNoHost = HACrmSetConstraint(1, 4, 0);
        const int removeNoHost = HACrmSetConstraint(0, 4, 0);
        const int removeStandbyNoHost = HACrmSetConstraint(0, 4, 5);
        std::printf("%d %d %d %d %s", unknownRule, addNoHost, removeNoHost, removeStandbyNoHost,
                    hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    // Even with nothing to remove, the RULE_SYNC_DONE removal returns 0, because its check finds
    // the rule absent.
    EXPECT_EQ(r.out, "-1 -1 0 -1 0x");
    EXPECT_THAT(Calls(dev, kCibadmin), ElementsAre("--delete --xpath //rsc_location[@id='RULE_SYNC_DONE']",
                                                   "-Ql --xpath //rsc_location[@id='RULE_SYNC_DONE']"))
        << "only the removal of rule 0 needs no host name";
    EXPECT_THAT(hatest::MessagesOf(r, "ha_crm_set_constraint.cpp"),
                ElementsAre("ERROR ha_crm_set_constraint.cpp: Failed to get host name of node type 4",
                            "INFO ha_crm_set_constraint.cpp: Remove constraint RULE_SYNC_DONE",
                            "ERROR ha_crm_set_constraint.cpp: Failed to get host name of node type 4"));
}

TEST(HaCrmWait, RemoveConstraintsOfANode)
{
    SANDBOX_REQUIRE();
    sandbox::Device dev;
    hatest::Describe(dev, hatest::Cluster{});
    // Seeds three ids; RULE_SB_nodeA belongs to the other node and must survive the removal for
    // node type 2.
    dev.tool(ConstraintCib()).file("/tmp/cib", "RULE_MEMSIZE\nRULE_SB_nodeB\nRULE_SB_nodeA\n");
    sandbox::Result r = dev.run([] {
        hawait::ResetPauses();
        const int rc = HACrmRemoveConstraints(2);
        std::printf("%d %s", rc, hawait::PausesText().c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, "0 0x");
    EXPECT_EQ(dev.read("/tmp/cib"), "RULE_SB_nodeA\n");
    std::vector<std::string> deletes;
    for (const std::string &call : Calls(dev, kCibadmin)) {
        // rfind with position 0 is a starts-with test; it keeps only the deletes, since a check
        // query follows each of them.
        if (call.rfind("--delete", 0) == 0) {
            deletes.push_back(call);
        }
    }
    // Seven deletes in a fixed order, including ids that are not in /tmp/cib; deleting a missing
    // id leaves the file unchanged.
    EXPECT_THAT(deletes, ElementsAre("--delete --xpath //rsc_location[@id='RULE_SYNC_DONE']",
                                     "--delete --xpath //rsc_location[@id='RULE_SPACE_SYNC']",
                                     "--delete --xpath //rsc_location[@id='RULE_SERV_FAIL']",
                                     "--delete --xpath //rsc_location[@id='RULE_MEMSIZE']",
                                     "--delete --xpath //rsc_location[@id='RULE_PING_SERVER']",
                                     "--delete --xpath //rsc_location[@id='RULE_SB_nodeB']",
                                     "--delete --xpath //rsc_location[@id='RULE_VER_MISMATCH']"));
    const std::vector<std::string> messages = hatest::MessagesOf(r, "ha_crm_set_constraint.cpp");
    ASSERT_FALSE(messages.empty());
    // The first message from that file is the notice naming the node type.
    EXPECT_EQ(messages[0], "NOTICE ha_crm_set_constraint.cpp: crm remove constraint: 2");
}

} // namespace
