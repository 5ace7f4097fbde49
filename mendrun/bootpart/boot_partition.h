// The boot partition of models that boot from an embedded disk: the kernel, ramdisk and vendor
// images are plain files on "/dev/sda4", which the update run mounts at "/tmp/bootmnt" before it
// calls these. They work on the embedded-disk rows of the patch table (partition name, image file
// name, image length, needs update, required).
#pragma once

#include <cstdint>

#include "boot_verify.h"
#include "patch_info.h"
#include "platform/bootdev.h"

inline constexpr const char *kszVexaBootMount = VEXA_BOOT_MOUNT_POINT;
// Backup directory under the volume of the run; one file per backed-up row, named by its partition,
// plus the files the install writes under other names (an image name that differs from its
// partition name, the partition's "checksum.vexa"), named as on the partition.
inline constexpr char kszVexaBootBackupDir[] = "vexab@ckup";
// Where the partition's new checksum list is gathered before it is copied into the partition: a
// private name made from this template for each install and removed after it, so nothing planted
// in /tmp can stop or steer the install.
inline constexpr char kszVexaBootTmpListTemplate[] = "/tmp/checksum.vexa.tmp.XXXXXX";

// Decides, for each row, whether the patch directory (the current directory) brings its image and
// measures it (or the installed file when the patch does not bring it): 0, or -1 when a required
// image is missing or a file cannot be examined.
int VEXABootInitPatch(PATCH_INFO *pRows, int32_t cRows);

// Copies the partition's files of the rows to be updated, and the other files the install will
// write, into the volume's backup directory, each after removing its backup of an earlier run (a
// file the partition does not hold is left without backup), then writes the backup's own list
// and flushes all of it to disk. A backup that an unfinished run of this same patch left whole
// (its list names this patch and every saved file matches it) is kept instead, whatever the
// partition holds now: that run may have torn it, or left it new.
// 0, or -1 when the directory cannot be made, an old backup cannot be removed, a required row's
// copy fails, an existing file of the install's other names cannot be copied, or the backup
// cannot be written to disk.
int VEXABootBackupPatch(const PATCH_INFO *pRows, int32_t cRows);

// Installs the new images into the partition and, unless fSmallUpdate, replaces the partition's
// checksum list with the patch list's lines of the installed rows, last: each file whole beside
// its target, flushed and renamed over it where the partition has the room, else (and where a link
// or a second name leads to the file) in place. 0, -1, or the error code of the system (6, 8) or
// patch (7, 9) version-record reader.
int VEXABootInstallPatch(const PATCH_INFO *pRows, int32_t cRows, int fSmallUpdate);

// Puts the backups of the updated rows and of the install's other files back into the partition
// (whole files where it has the room, as the install); a file without a backup has its installed
// one removed, so the partition is as before the run. Every file is tried, and the partition is
// written to disk: 0, or -1 when any of it failed. Once every file is back and on disk the
// backup's list is removed (VEXABootBackupListRemove), so that a later run backs up afresh; after
// a failure it stays, and a retry of the patch keeps the backup.
int VEXABootRestorePatch(const PATCH_INFO *pRows, int32_t cRows);

// Removes the backup's list from the volume's backup directory, and that removal to disk, when
// the partition no longer needs the backup back: after a successful update, or a restore that put
// every file back. The saved files stay; a later run backs up afresh. 0 (also when there is no
// list), or -1 (logged).
int VEXABootBackupListRemove();
