// A small but realistic patch and the simulated device it updates, for the complete-update test
// and the demo: six partitions of raw flash with old images, an ext4 system partition, a volume,
// and a patch with new boot images, an xz system archive, payloads, "checksum.vexa" and "VERSION".
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../platform/fake_cksum.h"
#include "flash_sim.h"
#include "sandbox.h"
#include "small_flash.h"

namespace demo {

using e2e::kBase;
using e2e::kZImageOffset;
using e2e::SmallLayout;
inline constexpr char kPatchDir[] = "/volume1/upd@te";

// The patch's images, as text: the bytes of e2e::Pattern.
inline std::string Pattern(size_t size, uint8_t seed)
{
    const std::vector<uint8_t> v = e2e::Pattern(size, seed);
    return std::string(v.begin(), v.end());
}

inline std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Patch {
    std::string version, redboot, zImage, rd, system, archive, fwTool;
};

inline Patch MakePatch(const flashsim::ChipLayout &layout, const std::string &scratch)
{
    Patch p;
    p.version = "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\n"
                "packageextractsize=\"100\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n";
    p.redboot.assign(layout.parts[0].contents.begin(), layout.parts[0].contents.end());
    p.zImage = Pattern(120 << 10, 9);
    p.rd = Pattern(70 << 10, 7);
    p.system = Pattern(256 << 10, 11);
    p.archive = sandbox::xz_of(scratch, p.system);
    p.fwTool = "#!/bin/sh\nexit 0\n";
    return p;
}

// The device: flash bound from the simulator, the device's cksum, system partition, volume,
// model and version records, and the patch in "/volume1/upd@te".
inline void DescribeDevice(sandbox::Device &dev, const flashsim::FlashSim &sim, const Patch &p)
{
    e2e::BindSimulatedFlash(dev, sim);
    InstallFakeCksum(dev);
    const std::string dir = kPatchDir;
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
        .file(dir + "/VERSION", p.version)
        .file(dir + "/RedBoot.msys", p.redboot)
        .file(dir + "/zImage", p.zImage)
        .file(dir + "/rd.bin", p.rd)
        .file(dir + "/hda1.tgz", p.archive)
        .file(dir + "/packages/a.spk", "package")
        .file(dir + "/indexdb.txz", "index")
        .file(dir + "/vexahdpack_img.txz", "image")
        .file(dir + "/sas_fw_upgrade_tool", p.fwTool, 0755)
        .file(dir + "/checksum.vexa",
              ChecksumListLine(p.version, "VERSION") + ChecksumListLine(p.zImage, "zImage") +
                  ChecksumListLine(p.rd, "rd.bin") + ChecksumListLine(p.archive, "hda1.tgz") +
                  ChecksumListLine(p.fwTool, "sas_fw_upgrade_tool"));
}

} // namespace demo
