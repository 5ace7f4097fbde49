// The update run during a network installation (no "/initrd"): the system installed on the disk
// ("/dev/sda1", a real ext4 image on a loop device, mounted at "/tmpRoot") must take the patch
// too, and an old running system gets the package-room check on its volumes.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPatchDir[] = "/volume1/upd@te";
constexpr char kCommand[] = "/volume1/upd@te/mendrun";

std::string SysVersion(const std::string &major, const std::string &build)
{
    return "majorversion=\"" + major + "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nproductversion=\"6.1\"\n" +
           "buildnumber=\"" + build + "\"\n";
}

// A device being installed over the network with a patch of build 7500; the running (installer)
// system is build `sysBuild`.
void Describe(sandbox::Device &dev, const std::string &sysBuild, const std::string &packageSize)
{
    dev.dir("/var/log")
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupportraid=\"no\"\n")
        .file("/etc.defaults/VERSION", SysVersion("6", sysBuild))
        .file(std::string(kPatchDir) + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\npackageextractsize=\"" +
                  packageSize + "\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n");
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "case \"$3\" in\n"
                    "-N1) echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid' ;;\n"
                    "-N3) echo '/dev/sda3   9000000  9999999  1000000  fd  Linux raid' ;;\n"
                    "esac\n";
    dev.tool(sfdisk);
}

TEST(UpdateNetInstall, SystemOnTheDisk)
{
    SANDBOX_REQUIRE_LOOP();
    struct Case {
        const char *name;
        bool disk;                             // "/dev/sda1" exists
        std::vector<sandbox::ImageFile> files; // the disk's files
        int code;
        std::string progress;
        std::string logged;
    };
    const Case cases[] = {
        {"no system partition", false, {}, 5, "A:-5:", "fail to mount root partition at /tmpRoot"},
        // A disk without a readable system takes the patch: the run goes on to the flash.
        {"empty disk", true, {}, 18, "P:-18:", "fail to get partition info"},
        {"same build on disk",
         true,
         {{"etc.defaults/VERSION", SysVersion("6", "7500")},
          {"etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\n"}},
         18,
         "P:-18:",
         "orgBuildNumber = 7500, newBuildNumber=7500"},
        {"newer build on disk",
         true,
         {{"etc.defaults/VERSION", SysVersion("6", "7600")},
          {"etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\n"}},
         10,
         "A:-10:",
         "orgBuildNumber = 7600, newBuildNumber=7500"},
        {"major version 1 on disk",
         true,
         {{"etc.defaults/VERSION", SysVersion("1", "7400")},
          {"etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\n"}},
         13,
         "A:-13:",
         "orgMajorVersion=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Device dev;
        Describe(dev, "7400", "100");
        // The disk's mount dies with the run's namespace; the record shows it was let go of.
        dev.tool(sandbox::FakeTool("/bin/umount"));
        if (c.disk) {
            dev.block_device("/dev/sda1", dev.make_fs_image("ext4", 4, c.files));
        }
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand});
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith(c.progress));
        EXPECT_THAT(r.log_messages(), Contains(HasSubstr(c.logged)));
        // Every end of the analysis forces the disk's unmount, a refusal included.
        const std::vector<sandbox::ToolCall> calls = dev.tool_calls("/bin/umount");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_THAT(calls[0].argv, ::testing::ElementsAre(::testing::_, "-f", "--", "/tmpRoot"));
        EXPECT_THAT(dev.read("/var/log/vexaupdate.log"),
                    HasSubstr("Failed to accomplish the update! (errno = " + std::to_string(c.code) + ")"));
    }
}

// An installer system of build 7277 or older gets the package-room check (no intermediate release
// is asked during a network installation); a newer one does not.
TEST(UpdateNetInstall, PackageRoomOfAnOldSystem)
{
    SANDBOX_REQUIRE();
    struct Case {
        std::string sysBuild;
        std::string package;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"7277", "1000", 16,
         "extramsg=\"Insufficient capacity for update. Please make sure the volume has at least 2.00 MB "
         "available.\"\n"},
        // Room enough: the analysis reaches the disk, which is missing here.
        {"7277", "100", 5, ""},
        {"7278", "1000", 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sysBuild + " " + c.package);
        sandbox::Device dev;
        dev.volume("/volume1", 1 << 20);
        Describe(dev, c.sysBuild, c.package);
        sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {kCommand});
        EXPECT_TRUE(r.exited_with(c.code)) << r.describe();
        EXPECT_EQ(dev.exists("/tmp/update.message") ? dev.read("/tmp/update.message") : "", c.message);
        if (c.sysBuild == "7277") {
            EXPECT_THAT(r.log_messages(), Contains(HasSubstr("CheckPackageSize, err=")));
        } else {
            EXPECT_THAT(r.log_messages(), Not(Contains(HasSubstr("CheckPackageSize"))));
        }
    }
}

} // namespace
