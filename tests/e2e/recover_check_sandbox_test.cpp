// The two single-question modes of the real binary: -a (is the recovery patch that an earlier
// update left on the system partition present and intact) and -d during a network installation
// (may the patch go over the system on the disk, "/dev/sda1", a real ext4 image on a loop device
// mounted at "/tmpRoot"). Their answer is the exit status; neither writes a progress line.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_device.h"
#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kUpdateLog[] = "/var/log/vexaupdate.log";
constexpr char kVerifyFailed[] = "fail to verify recover patch at ";

const std::string kKernel = "kernel kept for the migration";
const std::string kVersion = "majorversion=\"6\"\nbuildnumber=\"7400\"\n";

TEST(RecoverCheck, RecoveryPatchOnTheSystemPartition)
{
    SANDBOX_REQUIRE();
    enum class Patch { kIntact, kDamaged, kWithoutList, kMissing };
    struct Case {
        const char *name;
        Patch patch; // of "/root1/.vexa/patch"
        std::string root;
        int code;
        std::string checked; // the directory named by the failure message, empty when it passes
    };
    const Case cases[] = {
        {"intact", Patch::kIntact, "/root1", 0, ""},
        // A root ending in a slash names the same directory through a doubled slash.
        {"root with a trailing slash", Patch::kIntact, "/root1/", 0, ""},
        {"file changed after the list was made", Patch::kDamaged, "/root1", 255, "/root1/.vexa/patch"},
        {"no checksum list", Patch::kWithoutList, "/root1", 255, "/root1/.vexa/patch"},
        {"no recovery patch", Patch::kMissing, "/root1", 255, "/root1/.vexa/patch"},
        {"other root, trailing slash", Patch::kIntact, "/root2/", 255, "/root2//.vexa/patch"},
    };
    for (const bool netInstall : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (netInstall ? ", network installation" : ", running system"));
            sandbox::Device dev;
            InstallFakeCksum(dev);
            dev.dir("/var/log");
            if (!netInstall) {
                dev.dir("/initrd");
            }
            const std::string dir = "/root1/.vexa/patch";
            if (c.patch != Patch::kMissing) {
                dev.file(dir + "/zImage",
                         c.patch == Patch::kDamaged ? "kernel kept for the migratioN" : kKernel)
                    .file(dir + "/VERSION", kVersion);
            }
            if (c.patch == Patch::kIntact || c.patch == Patch::kDamaged) {
                dev.file(dir + "/checksum.vexa",
                         ChecksumListLine(kKernel, "zImage") + ChecksumListLine(kVersion, "VERSION"));
            }
            dev.dir("/root2");
            sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {"/usr/bin/mendrun", "-a", c.root});
            EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
            if (c.checked.empty()) {
                EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr(kVerifyFailed))));
            } else {
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr(kVerifyFailed + c.checked)));
            }
            EXPECT_FALSE(dev.exists(kProgress));
        }
    }
}

std::string SysVersion(const std::string &major, const std::string &build)
{
    return "majorversion=\"" + major + "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nproductversion=\"6.1\"\n" +
           "buildnumber=\"" + build + "\"\n";
}

std::vector<sandbox::ImageFile> SystemOfBuild(const std::string &major, const std::string &build)
{
    return {{"etc.defaults/VERSION", SysVersion(major, build)},
            {"etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\n"}};
}

TEST(DiskCheck, PatchAgainstTheSystemOnTheDisk)
{
    SANDBOX_REQUIRE_LOOP();
    const std::string kPatchDir = "/volume1/upd@te";
    const std::string kPatchVersion =
        "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
        "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\n"
        "packageextractsize=\"100\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n";
    struct Case {
        const char *name;
        bool disk;                             // "/dev/sda1" exists
        std::vector<sandbox::ImageFile> files; // the disk's files
        std::string patchVersion;              // the patch's "VERSION", empty: none
        int code;
        std::string logged; // in the system log; a passed gate: its line in the update log
    };
    const Case cases[] = {
        {"no system partition", false, {}, kPatchVersion, 5, "fail to mount root partition at /tmpRoot"},
        // A disk without a readable system takes the patch, whatever the patch's record holds.
        {"empty disk", true, {}, "", 0, ""},
        {"older build on disk", true, SystemOfBuild("6", "7400"), kPatchVersion, 0,
         "Upgrade from version 6.1.7400 to version 6.2.7500"},
        {"same build on disk", true, SystemOfBuild("6", "7500"), kPatchVersion, 0,
         "Upgrade from version 6.1.7500 to version 6.2.7500"},
        {"newer build on disk", true, SystemOfBuild("6", "7600"), kPatchVersion, 10,
         "orgBuildNumber = 7600, newBuildNumber=7500"},
        {"major version 1 on disk", true, SystemOfBuild("1", "7400"), kPatchVersion, 13, "orgMajorVersion=1"},
        {"patch without a record", true, SystemOfBuild("6", "7400"), "", 7,
         "the file [/volume1/upd@te/VERSION]"},
        {"patch record without a model", true, SystemOfBuild("6", "7400"), "majorversion=\"6\"\n", 9, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        dev.dir("/var/log").file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupportraid=\"no\"\n");
        if (!c.patchVersion.empty()) {
            dev.file(kPatchDir + "/VERSION", c.patchVersion);
        } else {
            dev.dir(kPatchDir);
        }
        // The disk's mount dies with the run's namespace; the record shows it was let go of.
        dev.tool(sandbox::FakeTool("/bin/umount"));
        if (c.disk) {
            dev.block_device("/dev/sda1", dev.make_fs_image("ext4", 4, c.files));
        }
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {"/usr/bin/mendrun", "-d", kPatchDir});
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        // Only a patch that passes the version gate leaves the gate's line in the update log.
        const bool gatePassed = c.code == 0 && !c.files.empty();
        if (gatePassed) {
            EXPECT_THAT(dev.read(kUpdateLog), HasSubstr(c.logged));
        } else {
            EXPECT_THAT(dev.read(kUpdateLog), Not(HasSubstr("Upgrade from")));
            if (!c.logged.empty()) {
                EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.logged)));
            }
        }
        // The disk is let go of, forced, on every way out.
        const std::vector<sandbox::ToolCall> calls = dev.tool_calls("/bin/umount");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_THAT(calls[0].argv, ::testing::ElementsAre(::testing::_, "-f", "--", "/tmpRoot"));
        EXPECT_FALSE(dev.exists(kProgress));
    }
}

} // namespace
