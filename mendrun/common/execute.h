// Shell command runner, mount of the system partition and unmount, shared by the update phases.
#pragma once

#include <cstdint>

// Runs a constant command line through the shell: 0 when it exited with status 0, else -1.
// Never pass it text that came from outside; run tools with argument vectors instead.
int32_t UPDTExecute(const char *szCmd);

// Mounts the device at "/tmpRoot": 0 when mounted (also when it already was), else the failing
// tool's exit status (1 to 255).
int32_t UPDTMountRootPartition(const char *szDevPath);

// Unmounts the mount point (forced during a network installation, recursively otherwise); the
// tool's exit status, 255 when it could not be run.
int32_t UPDTUnmount(const char *szMountPoint);
