// The small simulated flash the end-to-end update tests run on: a 480 KiB chip of 32 KiB blocks
// with the six partitions, each holding an old image made by Pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flash_sim.h"
#include "sandbox.h"

namespace e2e {

// The device's "/dev/mtd0" to "/dev/mtd5" are the simulated chip's partitions.
inline void BindSimulatedFlash(sandbox::Device &dev, const flashsim::FlashSim &sim)
{
    for (int n = 0; n < flashsim::kPartitions; ++n) {
        dev.bind(sim.DevicePath(n), "/dev/mtd" + std::to_string(n));
    }
}

constexpr uint32_t kBase = 0xF8000000;
constexpr uint32_t kZImageOffset = 0x10000;

// Bytes that differ from seed to seed and from block to block, so a misplaced copy shows.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        v[i] = static_cast<uint8_t>(seed * 31 ^ (i * 7) ^ (i >> 8));
    }
    return v;
}

inline flashsim::ChipLayout SmallLayout()
{
    flashsim::ChipLayout l;
    l.base = kBase;
    l.chip_size = 0x78000;
    l.erase_size = 0x8000;
    l.parts = {{
        {"RedBoot", kBase, 0x10000, Pattern(0xA000, 1)},
        {"zImage", kBase + kZImageOffset, 0x30000, Pattern(120 << 10, 2)},
        {"rd.gz", kBase + 0x40000, 0x20000, Pattern(70 << 10, 3)},
        {"vendor", kBase + 0x60000, 0x8000, Pattern(8 << 10, 4)},
        {"RedBoot Config", kBase + 0x68000, 0x8000, Pattern(4 << 10, 5)},
        {"FIS Directory", kBase + 0x70000, 0x8000, {}},
    }};
    for (const flashsim::Partition &p : l.parts) {
        l.records.push_back(flashsim::RecordFor(p));
    }
    return l;
}

} // namespace e2e
