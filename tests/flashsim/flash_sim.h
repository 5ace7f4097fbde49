// Test side of the flash simulator: builds a chip image with its partition directory, runs the
// simulator on a private mount point and hands out the six partition files, which a sandboxed
// test binds onto /dev/mtd0../dev/mtd5.
#pragma once

#include "flash_abi.h"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flashsim {

struct Partition {
    std::string name;              // its directory record's name
    uint32_t flash_start = 0;      // flash address
    uint32_t size = 0;             // bytes, whole erase blocks
    std::vector<uint8_t> contents; // placed at the partition's start; the rest stays erased (0xFF)
};

struct ChipLayout {
    uint32_t base = 0;       // flash address of the chip's first byte ("RedBoot" starts there)
    uint32_t chip_size = 0;  // bytes
    uint32_t erase_size = 0; // bytes
    std::array<Partition, kPartitions> parts; // mtd0..mtd5, in directory order
    // The directory stored in the "FIS Directory" partition (mtd5) when its contents are empty:
    // by default one record per partition; tests may edit it before building.
    std::vector<DirRecord> records;
    bool end_mark = true; // an erased record after the last one
};

// A 2 MiB chip with 64 KiB erase blocks and the usual six partitions and their directory.
ChipLayout StandardLayout();
// One directory record describing a partition (data length = the contents' length).
DirRecord RecordFor(const Partition &part);
// The chip image: erased flash, each partition's contents, the directory in mtd5.
std::vector<uint8_t> BuildChipImage(const ChipLayout &layout);

class FlashSim {
  public:
    explicit FlashSim(ChipLayout layout) : layout_(std::move(layout)) {}
    FlashSim(const FlashSim &) = delete;
    FlashSim &operator=(const FlashSim &) = delete;
    ~FlashSim();

    // Why the simulator cannot run here (no /dev/fuse, not root), or empty when it can.
    static std::string Unavailable();

    // Writes the image into a fresh directory, starts the simulator and waits until it serves.
    // extra_args go to the simulator's command line (--lock ..., --cpu N). Returns empty or why it
    // failed.
    std::string Start(const std::vector<std::string> &extra_args = {});
    // Stops the simulator and unmounts; the image and the log stay until destruction.
    void Stop();

    std::string DevicePath(int n) const { return mount_ + "/mtd" + std::to_string(n); }
    std::string ControlPath() const { return mount_ + "/ctl"; }
    const std::string &ImagePath() const { return image_; }
    const std::string &LogPath() const { return log_; }
    const ChipLayout &Layout() const { return layout_; }
    // The simulator's process while it runs, else -1.
    pid_t Pid() const { return pid_; }

    // Writes one control line ("fail erase 1 5", "fail write mtd1 0x4000:16384 5 3", "stick 0x1000 3 0");
    // false when refused. flashsim_main.cpp lists the lines it takes.
    bool Control(const std::string &line) const;
    // The operations a "hold" line holds now, one "held PID WHAT" line each (empty: none).
    std::string Held() const;
    // Waits until an operation is held: the process that asked for it, or -1 when none was held
    // in time. The test then signals or kills it, and lets the operation go with "release".
    pid_t WaitHeld(std::chrono::milliseconds timeout) const;
    std::vector<uint8_t> Image() const;
    // The chip bytes at a flash address.
    std::vector<uint8_t> ChipBytes(uint32_t flash_start, uint32_t length) const;
    std::string Log() const;

  private:
    ChipLayout layout_;
    std::string dir_, image_, log_, mount_;
    pid_t pid_ = -1;
};

} // namespace flashsim
