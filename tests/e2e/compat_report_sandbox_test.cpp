// The compatibility report of the real binary ("mendrun -p") on a running system: its exit status,
// the report file "/tmp/customized_reason" and the texts of the language asked for, which sit
// beside the command in the patch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kCommand[] = "/volume1/upd@te/mendrun";
constexpr char kReport[] = "/tmp/customized_reason";

// Builds a texts file whose every message starts with the tag, so a report shows which language it
// was read from; the %s fields are filled by the command, e.g. "Update to %s first." becomes "enu
// Update to KXR 6.0-7321 first.".
std::string Texts(const std::string &tag)
{
    return "not_enough_version=\"" + tag +
           " Update to %s first.\"\n"
           "full_volume_desc=\"" +
           tag +
           " Full.\"\n"
           "block_new_kxr_dr_desc=\"" +
           tag +
           " DR.\"\n"
           "not_supported_pkg_for_vha=\"" +
           tag +
           " Remove %s.\"\n"
           "incompatible_desc=\"" +
           tag +
           " Incompatible:\"\n"
           "never_support_desc=\"" +
           tag + " Never:\"\n";
}

class CompatReport : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SANDBOX_REQUIRE();
        dev_ = std::make_unique<sandbox::Device>();
        // The patch's VERSION names build 9100, and texts exist only for enu and cht, so any other
        // language finds no strings file.
        dev_->dir("/initrd")
            .dir("/var/log")
            .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nos_name=\"KXR\"\n")
            .volume("/volume1", 64 << 20)
            .file("/volume1/upd@te/VERSION",
                  "unique=\"vexa_x\"\nmajorversion=7\nminorversion=1\nbuildphase=0\n"
                  "buildnumber=9100\nextractsize=1\npackageextractsize=1024\n"
                  "indexdbextractsize=1\nvexahdpackimgextractsize=1\n")
            .file("/volume1/upd@te/texts/enu/strings", Texts("enu"))
            .file("/volume1/upd@te/texts/cht/strings", Texts("cht"));
        // Build 9000 is the default, which NothingFound shows gives a clean report; tests needing
        // another build call SystemBuild again to overwrite the file.
        SystemBuild(9000);
    }
    void SystemBuild(int build)
    {
        dev_->file("/etc.defaults/VERSION",
                   "majorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"" +
                       std::to_string(build) + "\"\n");
    }
    // The command path goes first as argv[0] and "-p" last, so options such as "-l cht" sit
    // between them.
    sandbox::Result Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), kCommand);
        args.push_back("-p");
        return dev_->exec_host(MENDRUN_BINARY, args);
    }
    std::string Report() { return dev_->exists(kReport) ? dev_->read(kReport) : "<none>"; }

    std::unique_ptr<sandbox::Device> dev_;
};

TEST_F(CompatReport, NothingFound)
{
    // A failing report left from before is planted, so a passing report afterwards proves the run
    // wrote its own.
    dev_->file(kReport, "can_continue=no\nreason=left by an earlier report\n");
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Report(), "can_continue=yes\nreason=\n");
    EXPECT_FALSE(dev_->exists("/tmp/update.progress")) << "the report writes no progress line";
}

TEST_F(CompatReport, HardFindingInTheLanguageAskedFor)
{
    // Build 7320 is too old for this patch, which the report words as needing KXR 6.0-7321 first;
    // in these tests exit 62 goes with any finding or unfinished report, 0 only with none.
    SystemBuild(7320);
    dev_->file("/var/packages/Tidekeep/enabled", "");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{}, "enu Update to KXR 6.0-7321 first."},
        {{"-l", "cht"}, "cht Update to KXR 6.0-7321 first."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        sandbox::Result r = Run(c.args);
        EXPECT_TRUE(r.exited_with(62)) << r.describe();
        // The first hard finding ends the report: the enabled package is not looked at.
        EXPECT_EQ(Report(), "can_continue=no\nreason=" + c.reason + "\n");
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Version not enough")));
    }
}

TEST_F(CompatReport, SoftFindingsLetTheUpdateContinue)
{
    dev_->file("/var/packages/Tidekeep/enabled", "");
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    // The enabled package is only a soft finding: can_continue stays yes, and the reason lists it
    // under the never-supported heading as an HTML list item.
    EXPECT_EQ(Report(), "can_continue=yes\nreason=enu Never:<li style=\"list-style-position: inside;\">Tide "
                        "Keep</li><br>\n");
}

TEST_F(CompatReport, ActiveClusterNodeIsChecked)
{
    // Both markers together make an active cluster node; the fake vexapkg succeeds only when its
    // second argument is Megaroom, so only that package is reported as needing removal.
    dev_->file("/tmp/.ha.running", "").file("/tmp/ha_role_active", "");
    sandbox::FakeTool tool("/usr/vexa/bin/vexapkg");
    tool.script = "[ \"$2\" = Megaroom ] && exit 0\nexit 1\n";
    dev_->tool(tool);
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(), "can_continue=no\nreason=enu Remove Megaroom.\n");
}

// The report is the update's: a report another user plants after the start removed the old one
// (here while the package tool runs) gives way to the run's own, and the driver reads the finding.
TEST_F(CompatReport, ReportPlantedDuringTheChecksGivesWayToTheRunsOwn)
{
    dev_->file("/tmp/.ha.running", "").file("/tmp/ha_role_active", "");
    sandbox::FakeTool tool("/usr/vexa/bin/vexapkg");
    // When asked about Hyperlume, the fake tool plants a passing report owned by uid 1000; the run
    // must replace it with its own, owned by root.
    tool.script = "if [ \"$2\" = Hyperlume ]; then\n"
                  "  printf 'can_continue=yes\\nreason=\\n' > /tmp/customized_reason\n"
                  "  chown 1000:1000 /tmp/customized_reason\n"
                  "fi\n"
                  "[ \"$2\" = Megaroom ] && exit 0\nexit 1\n";
    dev_->tool(tool);
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(), "can_continue=no\nreason=enu Remove Megaroom.\n");
    struct stat st {};
    ASSERT_EQ(lstat(dev_->host_path(kReport).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_THAT(
        r.log_messages(),
        Contains(HasSubstr("/tmp/customized_reason was not a file of root's or the running user's that "
                           "only its owner may write, with one name (it is owned by uid 1000): replaced "
                           "by the process's own")));
}

TEST_F(CompatReport, PassiveClusterNodeLeavesEverythingAlone)
{
    dev_->file("/tmp/.ha.running", "").file(kReport, "can_continue=no\nreason=kept\n");
    // With the enu texts removed, a run that read them would log "Failed to get strings!"; the
    // passive node must not read them at all.
    dev_->remove("/volume1/upd@te/texts/enu/strings");
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Report(), "can_continue=no\nreason=kept\n");
    EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("Failed to get strings!"))));
}

TEST_F(CompatReport, ClusterMarkerOfAnotherUserIsNotBelieved)
{
    // Anyone can create "/tmp/.ha.running"; the report must not take such a file for a passive
    // cluster node and skip its checks.
    dev_->file("/tmp/.ha.running", "").file(kReport, "can_continue=no\nreason=kept\n");
    // Gives the marker to uid 1000, so the run ignores it, does its full checks and overwrites the
    // kept report with a clean one.
    ASSERT_EQ(lchown(dev_->host_path("/tmp/.ha.running").c_str(), 1000, 1000), 0);
    sandbox::Result r = Run({});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(Report(), "can_continue=yes\nreason=\n");
}

TEST_F(CompatReport, MissingTextsEndTheReportWithoutAFile)
{
    // A planted passing report must be removed rather than left, so a failed report is never read
    // as a pass.
    dev_->file(kReport, "can_continue=yes\nreason=\n");
    sandbox::Result r = Run({"-l", "jpn"});
    EXPECT_TRUE(r.exited_with(62)) << r.describe();
    EXPECT_EQ(Report(), "<none>");
    EXPECT_THAT(r.log_messages(),
                Contains(HasSubstr("Failed to get strings! /volume1/upd@te/texts/jpn/strings[0x")));
}

// The language names one directory under "texts": one that would climb out of it is refused, even
// when the file it would reach is a valid texts file.
TEST_F(CompatReport, LanguageThatLeavesTheTextsDirectoryIsRefused)
{
    // "../.." from texts/<language> reaches /volume1/upd@te/texts/../../strings, which is this
    // file.
    dev_->file("/volume1/strings", Texts("escaped"));
    for (const std::string language : {"../..", "../cht", "cht/.."}) {
        SCOPED_TRACE(language);
        // Replanted each time, since every refused run removes the report.
        dev_->file(kReport, "can_continue=yes\nreason=\n");
        sandbox::Result r = Run({"-l", language});
        EXPECT_TRUE(r.exited_with(62)) << r.describe();
        EXPECT_EQ(Report(), "<none>");
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr("Refused language [" + language + "]")));
    }
}

} // namespace
