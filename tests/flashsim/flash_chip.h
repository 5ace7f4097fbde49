// The simulated NOR flash chip: one image file, six partition windows over it, block locks, stuck
// bits and injected faults. Kept apart from the FUSE glue so the rules read in one place.
#pragma once

#include "flash_abi.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace flashsim {

// What an operation is counted as when a fault is injected.
enum class OpKind { Erase, Write, Read, Request, Count };

struct Window {
    uint64_t offset = 0; // bytes from the chip's beginning
    uint64_t size = 0;
};

class Chip {
  public:
    Chip() = default;
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;
    ~Chip();

    // Maps the image file; its length is the chip's size and must be whole erase blocks.
    bool Open(const std::string &image, uint32_t base, uint32_t erase_size, std::string &why);
    // Places window n at a flash address; false when it leaves the chip or is not block aligned.
    bool SetWindow(int n, uint32_t flash_start, uint32_t size);
    bool LockChipRange(uint64_t offset, uint64_t length);
    void Flush();

    const Window &WindowOf(int n) const { return windows_[n]; }
    uint32_t EraseSize() const { return erase_size_; }

    // Each returns 0 or a positive errno; Read and Write give the byte count in *done.
    int Read(int n, uint64_t offset, uint64_t length, const uint8_t **data, uint64_t *done);
    int Write(int n, uint64_t offset, const uint8_t *data, uint64_t length, uint64_t *done);
    int Info(int n, InfoRecord *info) const;
    int Erase(int n, const RangeRecord &range);
    int Lock(int n, const RangeRecord &range, bool lock);
    int MoveWindow(int n, const GeometryRecord &geometry);
    int RewriteEntry(const EntryRecord &entry);

    // Faults: the count-th operation of the kind from now fails with err (once).
    void InjectFault(OpKind kind, uint64_t count, int err);
    // Returns the injected errno when this operation of the kind is the one to fail, else 0.
    int TakeFault(OpKind kind);
    // The bit of the chip byte stays at value whatever is erased or written.
    bool StickBit(uint64_t offset, int bit, int value);
    void ClearFaults();

  private:
    bool RangeLocked(uint64_t offset, uint64_t length) const;
    void ApplyStuck(uint64_t offset, uint64_t length);

    uint8_t *chip_ = nullptr;
    uint64_t chip_size_ = 0;
    uint32_t base_ = 0;
    uint32_t erase_size_ = 0;
    Window windows_[kPartitions];
    std::vector<bool> locked_;
    struct Stuck {
        uint8_t zeros = 0; // bits held at 0
        uint8_t ones = 0;  // bits held at 1
    };
    std::map<uint64_t, Stuck> stuck_;
    struct Fault {
        uint64_t remaining = 0;
        int err = 0;
    };
    Fault faults_[static_cast<int>(OpKind::Count)];
};

} // namespace flashsim
