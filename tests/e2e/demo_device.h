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

namespace demo {

inline constexpr uint32_t kBase = 0xF8000000;
inline constexpr uint32_t kZImageOffset = 0x10000;
inline constexpr char kPatchDir[] = "/volume1/upd@te";

inline std::string Pattern(size_t size, uint8_t seed)
{
    std::string v(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        v[i] = static_cast<char>(seed * 31 ^ (i * 7) ^ (i >> 8));
    }
    return v;
}

inline std::vector<uint8_t> Bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A 480 KiB chip of 32 KiB blocks with the six partitions, each holding an old image.
inline flashsim::ChipLayout SmallLayout()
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

inline std::string Xz(const std::string &scratch, const std::string &bytes)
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
inline std::string ListLine(const std::string &bytes, const std::string &name)
{
    int sum = 0;
    for (size_t k = 0; k < 4 && k < bytes.size(); ++k) {
        sum += static_cast<unsigned char>(bytes[k]);
    }
    std::string line = FakeCksumLine(bytes, name);
    line.pop_back();
    return line + " " + std::to_string(bytes.size()) + " " + std::to_string(sum) + "\n";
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
    p.archive = Xz(scratch, p.system);
    p.fwTool = "#!/bin/sh\nexit 0\n";
    return p;
}

// The device: flash bound from the simulator, the device's cksum, system partition, volume,
// model and version records, and the patch in "/volume1/upd@te".
inline void DescribeDevice(sandbox::Device &dev, const flashsim::FlashSim &sim, const Patch &p)
{
    for (int n = 0; n < flashsim::kPartitions; ++n) {
        dev.bind(sim.DevicePath(n), "/dev/mtd" + std::to_string(n));
    }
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
        .file(dir + "/checksum.vexa", ListLine(p.version, "VERSION") + ListLine(p.zImage, "zImage") +
                                          ListLine(p.rd, "rd.bin") + ListLine(p.archive, "hda1.tgz") +
                                          ListLine(p.fwTool, "sas_fw_upgrade_tool"));
}

} // namespace demo
