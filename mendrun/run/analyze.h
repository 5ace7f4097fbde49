// The analysis of a patch before anything is written to the device: its record, the room on the
// system partition, the running system's record, the version gate, the model identities, the room
// for the package payload on an internal volume and, during a network installation, the system
// installed on the disk.
#pragma once

#include <cstdint>

#include "package_room.h"
#include "version.h"

inline constexpr char kszUpdtSysVolumeShort[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory "
    "default.";

// 0 when the patch in the current patch directory may be installed, else the update run's exit
// code of the first refusal (5, 6, 7, 8, 9, 10, 12, 13, 16 or 20). Fills *pPatchInfo.
int32_t UPDTAnalyzePatch(int blNetInstall, PATCH_VERSION_INFO *pPatchInfo);

// 1 when the system partition keeps at least 10240 KB beyond the extraction size (KB); 0 when it
// does not, when the sum does not fit in 64 bits, or when the partition's size cannot be found.
int UPDTIsSystemPartitionSufficient(int64_t extractSizeKB);

// 1 when the first disk has the resizeable layout (partition 1 of exactly 273042 or 530082 sectors,
// partition 3 starting after sector 1333331), else 0.
int UPDTIsSystemPartitionResizeable(uint64_t part1Sectors);
