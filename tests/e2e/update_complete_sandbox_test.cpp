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

#include "../platform/fake_cksum.h"
#include "execute.h"
#include "flash_sim.h"
#include "platform.h"
#include "sandbox.h"

namespace {
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr uint32_t kBase = 0xF8000000;
constexpr uint32_t kZImageOffset = 0x10000;
constexpr char kPatchDir[] = "/volume1/upd@te";

std::string Pattern(size_t size, uint8_t seed)
{
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        v[i] = static_cast<char>(seed * 31 ^ (i * 7) ^ (i >> 8));
    }
    return v;
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A 480 KiB chip of 32 KiB blocks with the six partitions, each holding an old image.
flashsim::ChipLayout SmallLayout()
{
    flashsim::ChipLayout l;
    l.base = kBase;
    l.chip_size = 0x78000;
    l.erase_size = 0x8000;
    l.parts = {{
        {"RedBoot", kBase, 0x10000, Bytes(Pattern(0xA000, 1))},
        {"zImage", kBase + kZImageOffset, 0x30000, Bytes(Pattern(120 << 10, 2))},
        {"rd.gz", kBase + 0x40000, 0x20000, Bytes(Pattern(70 << 10, 3))},
        {"vendor", kBase + 0x60000, 0x8000, Bytes(Pattern(8 << 10, 4))},
        {"RedBoot Config", kBase + 0x68000, 0x8000, Bytes(Pattern(4 << 10, 5))},
        {"FIS Directory", kBase + 0x70000, 0x8000, {}},
    }};
    for (const flashsim::Partition &p : l.parts) {
        l.records.push_back(flashsim::RecordFor(p));
    }
    return l;
}

std::string Xz(const std::string &scratch, const std::string &bytes)
{
    const std::string raw = scratch + "/system.tar";
    std::ofstream(raw, std::ios::binary) << bytes;
    if (std::system(("xz -c -0 " + raw + " > " + raw + ".xz").c_str()) != 0) {
        throw std::runtime_error("xz failed");
    }
    std::ifstream in(raw + ".xz", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A list line sampled at position 0.
std::string ListLine(const std::string &bytes, const std::string &name)
{
    int sum = 0;
    for (size_t k = 0; k < 4 && k < bytes.size(); ++k) {
        sum += static_cast<unsigned char>(bytes[k]);
    }
    std::string line = FakeCksumLine(bytes, name);
    line.pop_back();
    return line + " " + std::to_string(bytes.size()) + " " + std::to_string(sum) + "\n";
}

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
    for (int n = 0; n < flashsim::kPartitions; ++n) {
        dev.bind(sim.DevicePath(n), "/dev/mtd" + std::to_string(n));
    }
    InstallFakeCksum(dev);

    const std::string dir = kPatchDir;
    const std::string version = "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                                "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\n"
                                "packageextractsize=\"100\"\nindexdbextractsize=\"10\"\n"
                                "vexahdpackimgextractsize=\"10\"\n";
    const std::string redboot(layout.parts[0].contents.begin(), layout.parts[0].contents.end());
    const std::string zImage = Pattern(120 << 10, 9);
    const std::string rd = Pattern(70 << 10, 7);
    const std::string system = Pattern(256 << 10, 11);
    const std::string archive = Xz(dev.scratch_dir(), system);
    const std::string fwTool = "#!/bin/sh\nexit 0\n";
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid'\n";
    dev.block_device("/dev/sda1", dev.make_fs_image("ext4", 8, {}))
        .volume("/volume1", 32 << 20)
        .dir("/var/log")
        .dir("/initrd")
        .tool(sfdisk)
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"no\"\n")
        .file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                       "productversion=\"6.1\"\nbuildnumber=\"7400\"\n")
        .file(dir + "/VERSION", version)
        .file(dir + "/RedBoot.msys", redboot)
        .file(dir + "/zImage", zImage)
        .file(dir + "/rd.bin", rd)
        .file(dir + "/hda1.tgz", archive)
        .file(dir + "/packages/a.spk", "package")
        .file(dir + "/indexdb.txz", "index")
        .file(dir + "/vexahdpack_img.txz", "image")
        .file(dir + "/sas_fw_upgrade_tool", fwTool, 0755)
        .file(dir + "/checksum.vexa", ListLine(version, "VERSION") + ListLine(zImage, "zImage") +
                                          ListLine(rd, "rd.bin") + ListLine(archive, "hda1.tgz") +
                                          ListLine(fwTool, "sas_fw_upgrade_tool"));

    sandbox::RunOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    sandbox::Result r = dev.exec_host(MENDRUN_BINARY, {dir + "/mendrun", "-x"}, options);
    ASSERT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_THAT(dev.read("/tmp/update.progress"), StartsWith("R:0:"));
    EXPECT_THAT(dev.read("/var/log/vexaupdate.log"),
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
