// A whole update by the real binary with every product of a patch: new boot images in the
// simulated flash, the system archive decompressed onto the volume with its checksum line, the
// payloads beside it, and the system-migration copy on the ext4 system partition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demo_device.h"
#include "execute.h"
#include "flash_sim.h"
#include "platform.h"
#include "sandbox.h"

namespace {
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using namespace demo;

TEST(UpdateComplete, EveryProductInPlace)
{
    SANDBOX_REQUIRE_LOOP();
    if (std::string why = flashsim::FlashSim::Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const flashsim::ChipLayout layout = SmallLayout();
    flashsim::FlashSim sim(layout);
    ASSERT_EQ(sim.Start(), "");
    sandbox::Device dev;
    const demo::Patch patch = demo::MakePatch(layout, dev.scratch_dir());
    demo::DescribeDevice(dev, sim, patch);
    const std::string dir = kPatchDir;
    const std::string &zImage = patch.zImage;
    const std::string &system = patch.system;
    const std::string &fwTool = patch.fwTool;

    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun", "-x"}, options);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
    EXPECT_THAT(
        dev.read("/var/log/vexaupdate.log"),
        HasSubstr("Congratulations!! The update has been completed!! Do configupdate when next bootup."));

    // The flash holds the new kernel; no flash backup is left.
    EXPECT_TRUE(sim.ChipBytes(kBase + kZImageOffset, static_cast<uint32_t>(zImage.size())) == Bytes(zImage));
    EXPECT_FALSE(dev.exists(dir + "/b@ckup"));

    // The volume holds the system decompressed, its line, and the payloads.
    EXPECT_TRUE(dev.read("/volume1/VexaUpgrade.tar") == system);
    EXPECT_TRUE(dev.exists(dir + "/hda1.tgz"));
    EXPECT_EQ(dev.read("/volume1/VexaUpgradePackages/a.spk"), "package");
    EXPECT_EQ(dev.read("/volume1/VexaUpgradeIndexdb.txz"), "index");
    EXPECT_EQ(dev.read("/volume1/VexaUpgradeVexahdpackImg.txz"), "image");
    EXPECT_EQ(dev.read("/volume1/sas_fw_upgrade_tool"), fwTool);

    // What the next start checks: the volume's list and the migration copy verify.
    sandbox::Result check = dev.run([] {
        const uint32_t volume = VEXAPatchChecksumVerify("/volume1");
        if (UPDTMountRootPartition("/dev/sda1") != 0) {
            return 100;
        }
        std::printf("0x%04X 0x%04X\n", volume, VEXAPatchChecksumVerify("/tmpRoot/.vexa/patch"));
        std::fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(check.exited_with(0)) << check.describe();
    EXPECT_EQ(check.out, "0x0000 0x0000\n");
    EXPECT_THAT(r.log_messages(), Contains(HasSubstr("successfully backup image for System Migration")));
}

} // namespace
