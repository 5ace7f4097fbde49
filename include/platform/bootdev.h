// Boot device lock and mount: one System V semaphore, shared by every process, guards the boot
// partitions ("/dev/vexaboot1", "/dev/vexaboot2"); a partition is mounted for the time of an
// update and the device stays taken until it is unmounted or the holder ends.
#pragma once

#include <cstdint>

// The semaphore set guarding the boot device: one semaphore, 1 free, 0 taken.
inline constexpr int32_t VEXA_BOOT_SEM_KEY = 0x09335808;

inline constexpr const char *VEXA_BOOT_DEV_DEFAULT = "/dev/vexaboot2";
inline constexpr const char *VEXA_BOOT_MOUNT_POINT = "/tmp/bootmnt";
inline constexpr const char *VEXA_BOOT_EFI_DEV = "/dev/vexaboot1";
inline constexpr const char *VEXA_BOOT_EFI_MOUNT_POINT = "/boot/efi";

// 1 when the device has the dedicated boot partitions; this system has none: always 0.
int VEXABootPartitionExist();
// Creates the semaphore set (value 1) or opens the existing one: 1 with the id stored, else 0.
int VEXABootSemGet(int *pSemId);
// Takes the boot device, waiting while another process holds it: 1 taken, 0 on failure.
int VEXABootLock();
// Gives the boot device back: 1, or 0 when the kernel's user count could not be lowered.
int VEXABootUnlock();
// Raises the semaphore by one, giving back one hold this process took with VEXABootLock: 1, or 0
// when it fails or this process holds nothing (the semaphore is then left as it is).
int VEXABootSemSignal();
// 1 when szMountPoint is a directory itself (not a symbolic link) owned by root that only root
// may write (VLIBCDirIsTrusted), else 0. Asked
// after the mount point was made and before anything is mounted on it.
int VEXABootMountPointIsRootDir(const char *szMountPoint);
// Creates the mount point and mounts the device there as "ext2", else as "vfat": 0 or -1 (a busy
// device or mount point gives -1 without a log line; a mount point that is not a directory owned
// by root gives -1 with one, before any mount).
int VEXABootFsMount(const char *szDevice, const char *szMountPoint);
// Flag 1: takes the device (NULL: "/dev/vexaboot2") and mounts it at "/tmp/bootmnt", giving it
// back when the mount fails; any other flag: unmounts "/tmp/bootmnt" and gives the device back
// (-1 when the unmount fails; the device is given back all the same). 0 or -1.
int VEXABootDeviceMount(const char *szDevice, int fMount);
// The same for "/dev/vexaboot1" at "/boot/efi".
int VEXABootEfiMount(int fMount);
// VEXABootDeviceMount("/dev/vexaboot2", 1) and VEXABootDeviceMount("/dev/vexaboot2", 0).
int VEXABootPartitionMount();
int VEXABootPartitionUnmount();
