// A raw-flash device for the end-to-end update runs: a model of build 7400 whose "/dev/mtdN" are
// the simulated chip's partitions, with the update to build 7500 in its patch directory. The
// patch holds the boot loader the flash already holds (so it is skipped) and the kernel and ramdisk
// the test gives; "sfdisk" lists the volume's one partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_sim.h"
#include "sandbox.h"
#include "small_flash.h"

namespace e2e {

inline constexpr char kPatchDir[] = "/volume1/upd@te";

inline std::string Text(const std::vector<uint8_t> &v)
{
    return std::string(v.begin(), v.end());
}

inline void StageFlashUpdate(sandbox::Device &dev, const flashsim::FlashSim &sim,
                             const flashsim::ChipLayout &layout, const std::vector<uint8_t> &zImage,
                             const std::vector<uint8_t> &rdBin)
{
    BindSimulatedFlash(dev, sim);
    const std::string dir = kPatchDir;
    dev.dir("/var/log")
        .dir("/initrd")
        .file("/etc.defaults/vexainfo.conf", "unique=\"vexa_x\"\nsupport_emmc_boot=\"no\"\n")
        .file("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
                                       "productversion=\"6.1\"\nbuildnumber=\"7400\"\n")
        .file(dir + "/VERSION",
              "unique=\"vexa_x\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
              "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"1000\"\n"
              "packageextractsize=\"100\"\nindexdbextractsize=\"10\"\nvexahdpackimgextractsize=\"10\"\n")
        .file(dir + "/RedBoot.msys", Text(layout.parts[0].contents))
        .file(dir + "/zImage", Text(zImage))
        .file(dir + "/rd.bin", Text(rdBin));
    sandbox::FakeTool sfdisk("/sbin/sfdisk");
    sfdisk.script = "echo '/dev/sda1   2048  4982527  4980480  fd  Linux raid'\n";
    dev.tool(sfdisk);
}

} // namespace e2e
