// Volume table and volume records.
//
// The device's volume table "/run/vexastorage/volumetab" holds one line per mounted volume, six
// fields split at blanks, tabs and line feeds: device path, mount point, status word ("crashed"),
// task word ("building"), location word ("loc-internal", "loc-eunit", "loc-usb", "loc-esata") and
// container word ("cnr-cross", "cnr-internal", "cnr-eunit"). Rows are read through a filter and
// turned into volume records that carry the filesystem's sizes, type and writability.
#pragma once

#include <cstddef>
#include <cstdint>

// Row status and task codes.
enum : int32_t {
    VOLUME_STATUS_NORMAL = 1,
    VOLUME_STATUS_CRASHED = 2,
    VOLUME_TASK_NONE = 1,
    VOLUME_TASK_BUILDING = 2,
};

// Location codes of a row (one bit each, so a mask selects several).
enum : int32_t {
    VOLUME_LOC_INTERNAL = 0x1,
    VOLUME_LOC_EUNIT = 0x2,
    VOLUME_LOC_USB = 0x4,
    VOLUME_LOC_ESATA = 0x8,
};

// Container codes of a row; any unlisted word is "other".
enum : int32_t {
    VOLUME_CNR_CROSS = 0x1,
    VOLUME_CNR_INTERNAL = 0x2,
    VOLUME_CNR_EUNIT = 0x4,
    VOLUME_CNR_OTHER = 0x8,
};

// Path types of a volume path (one bit each).
enum : int32_t {
    VOLUME_PATH_VOLUME = 0x1,   // "/volume"
    VOLUME_PATH_VOLUMEX = 0x2,  // "/volumeX"
    VOLUME_PATH_USB = 0x4,      // "/volumeUSB"
    VOLUME_PATH_SATA = 0x8,     // "/volumeSATA"
    VOLUME_PATH_GLUSTER = 0x40, // "/volumeGluster"
};

// Flag of VolumeInfoListFromTable and the listings: keep volumes that are bricks of the distributed
// filesystem.
inline constexpr uint32_t VOLUME_INFO_KEEP_GLUSTER_BRICK = 0x1;

// One accepted line of the volume table. Chains are freed whole with VolumeTableRowListFree.
struct VOLUME_TABLE_ROW {
    char szDevice[128];     // cut to 127 characters
    char szMountPoint[128]; // cut to 127 characters
    int32_t status;         // VOLUME_STATUS_*
    int32_t task;           // VOLUME_TASK_*
    int32_t container;      // VOLUME_CNR_*
    int32_t location;       // VOLUME_LOC_*
    VOLUME_TABLE_ROW *pNext;
};

// Verdicts of a row filter.
enum : int32_t {
    VOLUME_FILTER_KEEP = 0,      // keep the row and read on (also any value not listed here)
    VOLUME_FILTER_SKIP = 1,      // drop the row
    VOLUME_FILTER_KEEP_STOP = 2, // keep the row and stop reading
    VOLUME_FILTER_ABORT = 3,     // fail the whole enumeration
};

// A row filter: pfnFilter(row, pArg) gives a verdict. A NULL pfnFilter keeps every row.
struct VOLUME_TABLE_FILTER {
    int32_t (*pfnFilter)(const VOLUME_TABLE_ROW *pRow, void *pArg);
    void *pArg;
};

// One listed volume. Chains are freed whole with VolumeInfoListFree.
struct VOLUME_INFO {
    int32_t number;        // volume number read from the mount point
    int32_t pathType;      // VOLUME_PATH_* of the mount point
    int32_t container;     // the row's VOLUME_CNR_*
    int32_t fsType;        // FSTypeCode of the filesystem record, -1 without one
    char szDevice[32];     // the row's device path, cut to 31 characters
    int32_t hasFSInfo;     // 1 when the filesystem record was obtained
    char szMountPoint[32]; // the row's mount point, cut to 31 characters
    uint64_t cbAvail;      // from the filesystem record, else 0
    uint64_t cbTotal;      // from the filesystem record, else 0
    int32_t writable;      // filesystem record obtained, row not crashed, filesystem not read-only
    VOLUME_INFO *pNext;
};
// Natural alignment on both ABIs: the 64-bit counts start at 88 (4 bytes of padding before them);
// the record ends after the link, padded to 8 bytes.
static_assert(offsetof(VOLUME_INFO, szDevice) == 16 && offsetof(VOLUME_INFO, hasFSInfo) == 48);
static_assert(offsetof(VOLUME_INFO, szMountPoint) == 52 && offsetof(VOLUME_INFO, cbAvail) == 88);
static_assert(offsetof(VOLUME_INFO, cbTotal) == 96 && offsetof(VOLUME_INFO, writable) == 104);
static_assert(sizeof(void *) == 8 ? (offsetof(VOLUME_INFO, pNext) == 112 && sizeof(VOLUME_INFO) == 120)
                                  : (offsetof(VOLUME_INFO, pNext) == 108 && sizeof(VOLUME_INFO) == 112));

// The volume a volume path names.
struct VOLUME_PATH_INFO {
    int32_t number;   // 0 when the path carries no number
    int32_t pathType; // VOLUME_PATH_*
};
static_assert(sizeof(VOLUME_PATH_INFO) == 8);

// The mount path (volume, share or snapshot) a deeper path lies in.
struct VOLUME_MOUNT_PATH_INFO {
    char szMountPath[128];
    int32_t pathType; // VOLUME_PATH_*
};

// Reads the table's rows through the filter into *ppRows, last kept line first: 0, or -1 (NULL
// ppRows with 0x0D00; table unreadable; filter verdict VOLUME_FILTER_ABORT). A missing table gives 0
// and leaves *ppRows as it was. A line with an unknown location word is skipped and leaves 0xF100 in
// the failure record. Where others can write the table's directory, a table that VLIBCFileOpenTrusted
// refuses (not root's regular file that only root may write, with one name) is as missing.
int32_t VolumeTableEnum(VOLUME_TABLE_ROW **ppRows, VOLUME_TABLE_FILTER filter);

void VolumeTableRowListFree(VOLUME_TABLE_ROW *pRows);

// Row filter over a location mask (pMask points to an int32_t): keeps a row whose location has a bit
// of the mask and skips the others; a NULL mask skips every row, a NULL row aborts.
int32_t VolumeLocationFilter(const VOLUME_TABLE_ROW *pRow, void *pMask);

// Appends one record per row (rows taken in chain order; with firstOnly only the first) to the end
// of *ppList, in file order. Bricks of the distributed filesystem on internal and expansion-unit
// volumes are left out unless flags has VOLUME_INFO_KEEP_GLUSTER_BRICK. 0, or -1 (NULL ppList with
// 0x0D00, no memory with 0x0200, a mount point that is not a volume path); on failure nothing is
// appended.
int32_t VolumeInfoListFromTable(VOLUME_INFO **ppList, const VOLUME_TABLE_ROW *pRows, int32_t firstOnly,
                                uint32_t flags);

// The internal and expansion-unit volumes sorted by number, or NULL: with code 0 in the failure
// record when none qualified, 0xF100 or 0x8300 when the listing failed.
VOLUME_INFO *VolumeMountVolInfoEnum(int32_t firstOnly, uint32_t flags);

// The internal and expansion-unit volumes (when locMask is 0 or has VOLUME_LOC_INTERNAL or
// VOLUME_LOC_EUNIT), sorted, then the USB and eSATA volumes the mask selects, in table order.
VOLUME_INFO *VolumeMountVolAllEnum(int32_t firstOnly, int32_t locMask, uint32_t flags);

// Re-links the records in ascending order of number (equal numbers in no kept order); the new head.
VOLUME_INFO *VolumeInfoListSort(VOLUME_INFO *pList);

void VolumeInfoListFree(VOLUME_INFO *pList);

// 1 with the number and path type of a volume path ("/volume12/share" is volume 12 of type
// VOLUME_PATH_VOLUME), 0 when the path is not a supported volume path, -1 with 0x0D00 for NULL.
int32_t VolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);

// 0 with the mount path and type that szPath lies in ("/volume1.snap_2/dir" lies in
// "/volume1.snap_2"); -1 when it lies in none (0x0D00 for NULL).
int32_t VolumeMountPathParse(const char *szPath, VOLUME_MOUNT_PATH_INFO *pInfo);

// 1 when the volume holding szPath serves as a brick ("@brick" entries) of the distributed
// filesystem on this storage node, 0 when not, negative on failure.
int32_t VolumeIsUsedByGlusterfs(const char *szPath);
