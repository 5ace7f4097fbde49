// -k pre and -k post on the real binary, inside a device root: the exit status the upgrade
// machinery gets from the hook tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kHATool[] = "/usr/vexa/vexaha/sbin/vexaha";
constexpr char kScript[] = "/tmp/ha/handle_ais.sh";

// The active node of a healthy two-node cluster, on a build newer than the vault re-key's.
class Hooks : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
        sandbox::FakeTool ha(kHATool);
        ha.script = "case \"$1\" in\n"
                    "--status) echo healthy ;;\n"
                    "--remote-name) echo vexa-b ;;\n"
                    "--remote-drbdip) echo 169.254.1.2 ;;\n"
                    "esac\n";
        dev_->dir("/initrd")
            .dir("/var/log")
            .file("/etc.defaults/VERSION", "buildnumber=\"42218\"\n")
            .file("/tmp/.ha.running", "")
            .file("/tmp/ha_role_active", "")
            .file(kScript, "case \"$1\" in\n\"STRUCT  \")\n\t;;\nesac\n", 0755)
            .tool(ha)
            .tool(sandbox::FakeTool("/usr/bin/rsync"))
            .tool(sandbox::FakeTool("/bin/crm_node"));
    }
    sandbox::Result Run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/usr/bin/mendrun"};
        argv.insert(argv.end(), args.begin(), args.end());
        return dev_->exec_host(MENDRUN_BINARY, argv);
    }

    std::unique_ptr<sandbox::Device> dev_;
};

TEST_F(Hooks, PrePreparesThePeerAndExitsZero)
{
    sandbox::Result r = Run({"-k", "pre"});
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(), Not(Contains(ContainsRegex("^(hook_|prepare_ha_peer)"))));
    EXPECT_THAT(dev_->read(kScript), ::testing::HasSubstr("\"UPDT_PRE\")\nlog \"[UPDT_PRE]\"\n"));
    EXPECT_EQ(dev_->tool_calls("/usr/bin/rsync").size(), 1u);
    ASSERT_EQ(dev_->tool_calls("/bin/crm_node").size(), 1u);
    EXPECT_EQ(dev_->tool_calls("/bin/crm_node")[0].argv[1], "--node=vexa-b");
    EXPECT_FALSE(dev_->exists("/tmp/update.progress")) << "a single-question mode writes no progress";
}

// A failed hard row becomes the exit status; -1 of the action reads 255.
TEST_F(Hooks, FailedClusterPreparationStopsTheUpdate)
{
    struct Case {
        const char *name;
        bool noTool;
        int rsyncStatus;
    };
    const Case cases[] = {
        {"no cluster tool", true, 0},
        {"rsync fails", false, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // An old build: the soft re-key row would run after the cluster row, were it reached.
        dev_->file("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
        if (c.noTool) {
            dev_->remove(kHATool);
        }
        dev_->tool(sandbox::FakeTool("/usr/bin/rsync", "", c.rsyncStatus));
        sandbox::Result r = Run({"-k", "pre"});
        EXPECT_TRUE(r.exited_with(255)) << r.describe();
        EXPECT_THAT(r.log_messages(),
                    Contains(ContainsRegex("^hook_rows_run\\.cpp:[0-9]+ upgrade flow is interruptted by hard "
                                           "type pre-hook, err=255$")));
        EXPECT_THAT(r.log_messages(), Not(Contains(ContainsRegex("execute hook action for version"))));
        EXPECT_THAT(dev_->tool_calls("/bin/crm_node"), IsEmpty());
    }
}

// The re-key row is soft: without a vault it fails, is logged, and the update goes on.
TEST_F(Hooks, FailedVaultReKeyDoesNotStopTheUpdate)
{
    dev_->file("/etc.defaults/VERSION", "buildnumber=\"23722\"\n");
    sandbox::Result r = Run({"-k", "pre"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(r.log_messages(),
                Contains(ContainsRegex("^hook_row_run\\.cpp:[0-9]+ failed to execute action: 23722$")));
    EXPECT_EQ(dev_->tool_calls("/bin/crm_node").size(), 1u);
}

TEST_F(Hooks, PostExitsZeroAndTouchesNothing)
{
    for (bool failingCluster : {false, true}) {
        SCOPED_TRACE(failingCluster);
        SetUp();
        if (failingCluster) {
            dev_->remove(kHATool);
        }
        sandbox::Result r = Run({"-k", "post"});
        EXPECT_TRUE(r.exited_with(0)) << r.describe();
        EXPECT_THAT(dev_->tool_calls(kHATool), IsEmpty());
        EXPECT_THAT(r.log_messages(), Not(Contains(ContainsRegex("^hook_"))));
    }
}

} // namespace
