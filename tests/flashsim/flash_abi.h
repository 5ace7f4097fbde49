// The raw-flash requests and records the simulator answers, written out from their numbers: the
// simulator stands in for the device's kernel, so it must not borrow this machine's MTD headers.
#pragma once

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

namespace flashsim {

// Information record filled by kInfoRequest (32 bytes, little-endian on the device).
struct InfoRecord {
    uint8_t type;
    uint8_t pad0[3];
    uint32_t flags;
    uint32_t size;
    uint32_t erase_size;
    uint32_t write_size;
    uint32_t oob_size;
    uint8_t pad1[8];
};
static_assert(sizeof(InfoRecord) == 32);
static_assert(offsetof(InfoRecord, flags) == 4 && offsetof(InfoRecord, size) == 8);
static_assert(offsetof(InfoRecord, erase_size) == 12 && offsetof(InfoRecord, write_size) == 16);
static_assert(offsetof(InfoRecord, oob_size) == 20);

// Range of the erase, lock and unlock requests: bytes from the window's beginning.
struct RangeRecord {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(RangeRecord) == 8 && offsetof(RangeRecord, length) == 4);

// The device kernel's set-geometry argument: a window start in flash addresses and its size.
struct GeometryRecord {
    uint32_t start;
    uint32_t size;
};
static_assert(sizeof(GeometryRecord) == 8 && offsetof(GeometryRecord, size) == 4);

// The device kernel's rewrite-directory-entry argument.
struct EntryRecord {
    char name[16];
    uint32_t flash_start;
    uint32_t size;
    uint32_t data_length;
};
static_assert(sizeof(EntryRecord) == 28);
static_assert(offsetof(EntryRecord, flash_start) == 16 && offsetof(EntryRecord, size) == 20);
static_assert(offsetof(EntryRecord, data_length) == 24);

// One 256-byte partition directory record as stored in flash.
struct DirRecord {
    char name[16];
    uint32_t flash_start;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t unused[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
};
static_assert(sizeof(DirRecord) == 256);
static_assert(offsetof(DirRecord, flash_start) == 0x10 && offsetof(DirRecord, mem_base) == 0x14);
static_assert(offsetof(DirRecord, size) == 0x18 && offsetof(DirRecord, entry_point) == 0x1C);
static_assert(offsetof(DirRecord, data_length) == 0x20 && offsetof(DirRecord, desc_cksum) == 0xF8);
static_assert(offsetof(DirRecord, file_cksum) == 0xFC);

inline constexpr unsigned kInfoRequest = 0x80204D01;
inline constexpr unsigned kEraseRequest = 0x40084D02;
inline constexpr unsigned kLockRequest = 0x40084D05;
inline constexpr unsigned kUnlockRequest = 0x40084D06;
inline constexpr unsigned kGeometryRequest = 0x40084D16;
inline constexpr unsigned kEntryRequest = 0x401C4D17;
static_assert(kInfoRequest == _IOR('M', 1, InfoRecord));
static_assert(kEraseRequest == _IOW('M', 2, RangeRecord));
static_assert(kLockRequest == _IOW('M', 5, RangeRecord));
static_assert(kUnlockRequest == _IOW('M', 6, RangeRecord));
static_assert(kGeometryRequest == _IOW('M', 22, GeometryRecord));
static_assert(kEntryRequest == _IOW('M', 23, EntryRecord));

inline constexpr uint8_t kTypeNor = 3;
inline constexpr uint32_t kFlagsNor = 0x400 | 0x800; // writeable, bits individually clearable

inline constexpr int kPartitions = 6;
inline constexpr int kDirectoryPartition = 5;

} // namespace flashsim
