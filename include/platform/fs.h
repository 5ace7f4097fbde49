// Filesystem records and directory creation.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/list.h"

// Filesystem type codes of FS_INFO; FSTypeNames holds their names (empty where a code has none).
enum FSTypeCode : uint32_t {
    FS_TYPE_VFAT = 0,
    FS_TYPE_EXT3 = 1,
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_EXT2 = 19,
    FS_TYPE_HBKPVFS = 20,
    FS_TYPE_COUNT = 22,
};

extern const char FSTypeNames[FS_TYPE_COUNT][32];

// Mount status of FS_INFO.
enum : uint32_t {
    FS_STATUS_NORMAL = 1,
    FS_STATUS_READONLY_OR_DAMAGED = 2,
};

// One mounted filesystem, as the update command and the volume records see it.
struct FS_INFO {
    char szMountPoint[256]; // the caller's mount-point text, cut to 255 characters
    char szDevice[256];     // the mounted source as "/proc/mounts" names it
    uint64_t cbAvail;       // bytes available to unprivileged users
    uint64_t cbTotal;       // total bytes
    uint32_t status;        // FS_STATUS_*
    uint32_t fsType;        // FSTypeCode
    uint64_t nFreeInodes;
    uint64_t nTotalInodes;
};
static_assert(sizeof(FS_INFO) == 552);
static_assert(offsetof(FS_INFO, cbAvail) == 512);
static_assert(offsetof(FS_INFO, status) == 528);
static_assert(offsetof(FS_INFO, fsType) == 532);
static_assert(offsetof(FS_INFO, nFreeInodes) == 536);

// Mount-point filter of FSPathEnum.
enum : uint32_t {
    FS_PATH_FILTER_RW = 0x1,
    FS_PATH_FILTER_RO = 0x2,
};

struct FS_PATH_FILTER {
    const char *szPrefix; // NULL: any mount point
    uint32_t flags;       // FS_PATH_FILTER_*; 0 accepts every mode
};

// Bytes available under the path; 0 for NULL or when it cannot be measured.
uint64_t FSGetFSAvailSize(const char *szPath);

// Records of the listed mount points: *prgpFSInfo gets one slot per list item (NULL where no
// record was made). Returns the number of records, or -1 (then *prgpFSInfo is NULL).
int32_t FSInfoGetAll(const VLIBSzList *pList, FS_INFO ***prgpFSInfo);

// The record of one mount point: 1 found, 0 not mounted (*ppFSInfo NULL), -1 failure.
int32_t FSInfoGet(const char *szPath, FS_INFO **ppFSInfo);

void FSInfoFree(FS_INFO *pFSInfo);

// Appends the accepted mount points, in "/proc/mounts" order, to *ppList.
int32_t FSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList);

// Makes the directory path. uid and gid of -1 are "not given"; a mode of -1 is 0777 under the
// process's mask. *ppszEnd (when given) points into szPath at the end of the last component
// handled: the last one on success, the failing one on failure.
int32_t VEXAFSMkdirP(const char *szPath, const char **ppszEnd, int32_t replace, uid_t uid, gid_t gid,
                     mode_t mode);
