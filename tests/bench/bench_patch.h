// The benchmark's patch and simulated device: a system archive of realistic, partly compressible
// data compressed with xz, kernel and ramdisk images of a few MiB, the payloads, "checksum.vexa"
// and "VERSION"; a flash chip whose partitions hold the old images, an ext4 system partition and
// a volume with room for the decompressed archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_sim.h"
#include "sandbox.h"

namespace bench {

inline constexpr char kPatchDir[] = "/volume1/upd@te";
inline constexpr char kVolume[] = "/volume1";

// The files of the patch, made once in a host directory and copied into each fresh device.
struct Patch {
    std::string dir;        // host directory holding them
    uint64_t cbSystem = 0;  // the decompressed archive
    uint64_t cbArchive = 0; // "hda1.tgz"
    uint64_t cbZImage = 0, cbRd = 0;
};

// The chip: 64 KiB erase blocks; a boot loader that the patch leaves as it is, a 4 MiB kernel
// and a 10 MiB ramdisk partition holding older images, and the small ones.
flashsim::ChipLayout Layout();

// Writes `mib` MiB of system data, compresses it with xz into "hda1.tgz" and makes the rest of
// the patch in `dir`. Throws std::runtime_error on failure.
Patch MakePatch(const std::string &dir, const flashsim::ChipLayout &layout, uint64_t mib);

// Runs a tool with its argument vector (stdout into `out`, else the null device) and waits for
// it: its exit status, or -1 when it did not exit normally.
int Spawn(const std::vector<const char *> &argv, const char *out = nullptr);

// A fresh 64 MiB ext4 image at `path` for the system partition.
void MakeSystemImage(const std::string &path);

// Describes the device around a started simulator, with the system partition on `systemImage`,
// and copies the patch into "/volume1/upd@te".
void DescribeDevice(sandbox::Device &dev, const flashsim::FlashSim &sim, const Patch &patch,
                    const std::string &systemImage);

} // namespace bench
