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

// What identifies an operation for a keyed fault: the kind, the partition, and the offset and
// length of an erase, write or read, or the request's name ("MEMGETINFO", "SETGEOMETRY", ...).
struct OpKey {
    OpKind kind = OpKind::Count;
    int device = -1;
    uint64_t offset = 0;
    uint64_t length = 0; // 0: any length
    std::string request;
};

// True when the operation `op` is one the key `want` names (a key's length 0 names any length).
bool KeyMatches(const OpKey &want, const OpKey &op);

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
    // A fault on one operation's identity: after `skip` matching operations go through, the next
    // `count` fail with err. An update retries a failed partition, so a fault that must last
    // through every attempt has to fire more than once; one keyed on what is asked (not on the
    // running number) leaves alone the other operations in between, such as a rollback's.
    void InjectKeyedFault(const OpKey &key, uint64_t skip, uint64_t count, int err);
    // Returns the injected errno when the operation with this identity is to fail, else 0.
    int TakeKeyedFault(const OpKey &key);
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
    struct KeyedFault {
        OpKey key;
        uint64_t skip = 0;
        uint64_t remaining = 0;
        int err = 0;
    };
    std::vector<KeyedFault> keyed_;
};

} // namespace flashsim
