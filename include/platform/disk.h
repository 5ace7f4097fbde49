// Disk partition query and system device path.
#pragma once

#include <cstdint>

// Size in 512-byte sectors of partition `partNo` of the disk (`szDisk` as "/dev/sda" or "sda"),
// from the first line of "/sbin/sfdisk -l -uS -N<n> -- /dev/<disk>": the device name, an optional
// boot mark "*", then start, end, size and type id (hexadecimal) and the type's name. The start
// sector and the type id are stored only on success. -1 for bad arguments (partition number 0 or
// less, NULL disk or outputs, a disk path too long for the tool's argument), a tool that cannot be
// started or prints nothing, and a line whose fields are missing or not numbers.
int64_t RCPartitionConfigs(int32_t partNo, const char *szDisk, uint64_t *pStartSector, uint32_t *pTypeId);

// Writes the block device of the system partition, "/dev/md0" on RAID models and "/dev/sda1" on
// the others, into szPath (cut to cbPath - 1 characters): 0; -1 for a NULL buffer or a size of 0
// or less.
int32_t VEXADiskSysDevicePathGet(char *szPath, int32_t cbPath);
