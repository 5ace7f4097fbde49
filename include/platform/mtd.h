// Raw flash (MTD) device operations and partition directory.
#pragma once

#include "platform/kernel.h"

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

// The MTD information record filled by MEMGETINFO (32 bytes).
struct mtd_info_user {
    uint8_t type;
    uint8_t padding0[3];
    uint32_t flags;
    uint32_t size; // the partition's length in bytes
    uint32_t erasesize;
    uint32_t writesize;
    uint32_t oobsize;
    uint8_t padding1[8];
};
static_assert(sizeof(mtd_info_user) == 32);
static_assert(offsetof(mtd_info_user, flags) == 4 && offsetof(mtd_info_user, size) == 8);
static_assert(offsetof(mtd_info_user, erasesize) == 12 && offsetof(mtd_info_user, writesize) == 16);
static_assert(offsetof(mtd_info_user, oobsize) == 20);

// Range of MEMERASE, MEMLOCK and MEMUNLOCK: bytes from the partition's beginning.
struct erase_info_user {
    uint32_t start;
    uint32_t length;
};
static_assert(sizeof(erase_info_user) == 8 && offsetof(erase_info_user, length) == 4);

inline constexpr unsigned long MEMGETINFO = 0x80204D01;
inline constexpr unsigned long MEMERASE = 0x40084D02;
inline constexpr unsigned long MEMLOCK = 0x40084D05;
inline constexpr unsigned long MEMUNLOCK = 0x40084D06;
static_assert(MEMGETINFO == _IOR('M', 1, mtd_info_user));
static_assert(MEMERASE == _IOW('M', 2, erase_info_user));
static_assert(MEMLOCK == _IOW('M', 5, erase_info_user));
static_assert(MEMUNLOCK == _IOW('M', 6, erase_info_user));

// Argument of the device kernel's directory-entry request: the named entry gets the rest.
struct FIS_ENTRY_INFO {
    char name[16]; // NUL-terminated; writers copy at most 15 characters and zero the rest
    uint32_t flash_base;
    uint32_t size;
    uint32_t data_length;
};
static_assert(sizeof(FIS_ENTRY_INFO) == 28);
static_assert(offsetof(FIS_ENTRY_INFO, flash_base) == 16 && offsetof(FIS_ENTRY_INFO, size) == 20);
static_assert(offsetof(FIS_ENTRY_INFO, data_length) == 24);
static_assert(VEXA_MTD_SET_FIS_ENTRY == _IOW('M', 23, FIS_ENTRY_INFO));

// One record of the partition directory as stored in the "FIS Directory" partition (256 bytes).
// A name whose first byte is 0xFF (erased flash) ends the directory.
struct FIS_DIR_ENTRY {
    char name[16];
    uint32_t flash_base; // the partition's address in the flash
    uint32_t mem_base;   // where the image runs
    uint32_t size;       // the partition's length in bytes
    uint32_t entry_point;
    uint32_t data_length; // image bytes stored in the partition
    uint8_t unused[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
};
static_assert(sizeof(FIS_DIR_ENTRY) == 256);
static_assert(offsetof(FIS_DIR_ENTRY, flash_base) == 0x10 && offsetof(FIS_DIR_ENTRY, mem_base) == 0x14);
static_assert(offsetof(FIS_DIR_ENTRY, size) == 0x18 && offsetof(FIS_DIR_ENTRY, entry_point) == 0x1C);
static_assert(offsetof(FIS_DIR_ENTRY, data_length) == 0x20 && offsetof(FIS_DIR_ENTRY, unused) == 0x24);
static_assert(offsetof(FIS_DIR_ENTRY, desc_cksum) == 0xF8 && offsetof(FIS_DIR_ENTRY, file_cksum) == 0xFC);

// Each opens the device by its path, issues its requests and closes it; 0 or -1, failures logged.
int VEXAMTDGetDeviceInfo(const char *szDevice, mtd_info_user *pInfo, int32_t cbInfo);
int VEXAMTDErasePartition(const char *szDevice);
int VEXAMTDErasePartitionRange(const char *szDevice, uint32_t start, uint32_t length);
// A lock flag of 1 locks the whole partition; any other value unlocks it.
int VEXAMTDILock(const char *szDevice, int32_t fLock);
int VEXAMTDUnlockPartition(const char *szDevice);
int VEXAMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t size);
int VEXAMTDModifyFISEntry(const char *szDevice, const FIS_ENTRY_INFO *pEntry);
// The number of directory records before the end mark, or -1; *pcbTotal gets count x 256. With
// pBuf NULL and cbBuf 0 it only counts; otherwise the records are copied into pBuf (cbBuf bytes).
int VEXAMTDGetPartitionInfo(const char *szDevice, FIS_DIR_ENTRY *pBuf, int32_t cbBuf, int32_t *pcbTotal);
