// The single-device flash: one raw flash device, "/dev/mtd0", of 967 blocks of 16 KiB, that the
// device kernel itself divides into eight partitions ("/dev/mtd0" to "/dev/mtd7") on request.
// It uses the patch rows, the run-time tables and the resizing of the six-partition flash; the
// caller fills the run-time row table with eight rows in device order (row k stands for
// partition k and for record k of the directory array) and dumps each partition to "mtd_" plus
// its record's name in the patch directory's "b@ckup" before patching.
#pragma once

#include "patch_info.h"

#include <cstdint>

inline constexpr char kszUpdtMSysDevice[] = "/dev/mtd0";
inline constexpr uint32_t kcUpdtMSysBlocks = 967;   // the whole device, in blocks
inline constexpr uint32_t kcbUpdtMSysBlock = 16384; // bytes per block (the erase block)
inline constexpr int32_t kcUpdtMSysPartitions = 8;

// The partition table the device kernel fills: per partition its size and data length in bytes.
struct UPDT_MSYS_PART_TABLE {
    struct {
        uint32_t ulSize;
        uint32_t ulDataLen;
    } rgPart[kcUpdtMSysPartitions];
};
static_assert(sizeof(UPDT_MSYS_PART_TABLE) == 64);

// Fills records 0 to 7 from the device's partition table (size, data length, the row's name and a
// flash start that sums the sizes before it): 8, or -1.
int UPDTMSysGetPartitionInfo(FIS_DIR_ENTRY *pEntries);
// Formats the device with its 967 blocks and divides it into partitions of the given block
// counts; the count must be 8. 0 or -1.
int UPDTMSysFormat(const uint32_t *pulBlocks, int32_t cBlocks);
// Fills the rows from records 0 to 7 and the image files of the patch directory: 0 or -1.
int UPDTMSysInitPatchInfo(FIS_DIR_ENTRY *pEntries, int32_t cEntries);
// Writes the rows' images with "/bin/dd", re-partitioning first (and then rewriting every
// partition) when an image does not fit; *pfRepartitioned becomes 1 once it re-partitioned.
// 0 or -1.
int UPDTMSysDoPatch(FIS_DIR_ENTRY *pEntries, int32_t cEntries, int *pfRepartitioned);
// Rewrites every partition from its dump, re-partitioning to the records' sizes first when
// fRepartitioned is 1: 0 or -1.
int UPDTMSysRollBack(FIS_DIR_ENTRY *pEntries, int32_t cEntries, int fRepartitioned);
