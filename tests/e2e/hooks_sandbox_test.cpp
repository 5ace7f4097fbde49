// -k pre and -k post on the real binary, inside a device root: the exit status the upgrade
// machinery gets from the hook tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_file.h"
#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kHATool[] = "/usr/vexa/vexaha/sbin/vexaha";
constexpr char kScript[] = "/tmp/ha/handle_ais.sh";
constexpr char kScriptText[] = "case \"$1\" in\n\"STRUCT  \")\n\t;;\nesac\n";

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
            .file(kScript, kScriptText, 0755)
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

// The event script is edited by root and run by the peer: one that others could have written is
// not edited, and one that does not hold the branch after the edit is not sent. Either way the
// peer is not told, and the hard row stops the update.
TEST_F(Hooks, ScriptNotEditedAsItMustBeIsNotSent)
{
    const std::string kNoAnchor = "case \"$1\" in\n\"STRUCT \")\n\t;;\nesac\n";
    const std::string kRefused = "refuse to run /tmp/ha/handle_ais.sh: not a regular file owned by root";
    struct Case {
        const char *name;
        std::function<void(sandbox::Device &)> setup;
        ::testing::Matcher<std::string> script; // what the script holds afterwards ("" when missing)
        std::string refusal;
    };
    const Case cases[] = {
        {"no line to insert the branch before", [&](sandbox::Device &d) { d.file(kScript, kNoAnchor, 0755); },
         Eq(kNoAnchor), ""},
        {"sed reports a failure",
         [](sandbox::Device &d) {
             d.file("/usr/local/bin/sed-real", e2e::ReadHostFile("/usr/bin/sed"), 0755);
             sandbox::FakeTool sed("/bin/sed");
             sed.script = "/usr/local/bin/sed-real \"$@\"\nexit 4\n";
             d.tool(sed);
         },
         HasSubstr("\"UPDT_PRE\")\n"), // edited, but sed's word is not good
         ""},
        {"owned by another user",
         [](sandbox::Device &d) { ASSERT_EQ(::chown(d.host_path(kScript).c_str(), 65534, 0), 0); },
         Eq(kScriptText), kRefused},
        {"writable by its group", [](sandbox::Device &d) { d.file(kScript, kScriptText, 0775); },
         Eq(kScriptText), kRefused},
        {"writable by others", [](sandbox::Device &d) { d.file(kScript, kScriptText, 0757); },
         Eq(kScriptText), kRefused},
        {"missing", [](sandbox::Device &d) { d.remove(kScript); }, Eq(""), kRefused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*dev_);
        sandbox::Result r = Run({"-k", "pre"});
        EXPECT_TRUE(r.exited_with(255)) << r.describe();
        EXPECT_THAT(r.log_messages(),
                    Contains(ContainsRegex(
                        "^prepare_ha_peer\\.cpp:[0-9]+ Failed to sed file: /tmp/ha/handle_ais\\.sh$")));
        EXPECT_THAT(r.log_messages(),
                    Contains(ContainsRegex("^hook_rows_run\\.cpp:[0-9]+ upgrade flow is interruptted by hard "
                                           "type pre-hook, err=255$")));
        if (!c.refusal.empty()) {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.refusal)));
        }
        EXPECT_THAT(dev_->exists(kScript) ? dev_->read(kScript) : "", c.script);
        EXPECT_THAT(dev_->tool_calls("/usr/bin/rsync"), IsEmpty());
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
