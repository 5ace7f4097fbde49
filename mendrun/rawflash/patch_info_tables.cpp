/*
 * Holds the fixed patch rows of the six-partition flash and of the embedded-disk back-end, the
 * fixed name-to-device table and the run-time state. UpdtRawFlashTablesReset copies the fixed rows
 * and device pairs into the run-time tables and zeroes the rest, so later phases start from the
 * fixed rows.
 */
#include "patch_info.h"

#include <cstring>

const PATCH_INFO gkUpdtMtdPatchRows[kcUpdtMtdRows] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0, 1},
};

// Only the vendor row has fRequired 0, so its image may be absent.
const PATCH_INFO gkUpdtEmmcPatchRows[kcUpdtEmmcRows] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

// Pair k maps row k of the fixed raw-flash rows to /dev/mtdk; the nameless last pair ends the
// table.
const UPDT_MTD_DEVICE gkUpdtMtdDevices[kcUpdtMtdRows + 1] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
};

PATCH_INFO gUpdtPatchInfo[kcUpdtPatchRowsMax];
int32_t gcUpdtPatchInfo = 0;
PATCH_INFO gUpdtEmmcPatchInfo[kcUpdtPatchRowsMax];
int32_t gcUpdtEmmcPatchInfo = 0;
UPDT_MTD_DEVICE gUpdtMtdDevices[kcUpdtMtdRows + 1];
char gszDevMtdPartition[32] = "";
uint32_t gEraseBlockSize = 0;
uint64_t gu64UpdtProgress = 0;
uint64_t gu64UpdtProgressTotal = 0;
uint64_t gu64UpdtEraseTally = 0;
int32_t gfUpdtFlashWritten = 0;
int32_t gfUpdtBackupKept = 0;

void UpdtRawFlashTablesReset()
{
    // All 32 rows are cleared first, so the row after the sixth is nameless and ends the run-time
    // rows.
    for (PATCH_INFO &row : gUpdtPatchInfo)
        row = PATCH_INFO{};
    for (int32_t i = 0; i < kcUpdtMtdRows; ++i)
        gUpdtPatchInfo[i] = gkUpdtMtdPatchRows[i];
    gcUpdtPatchInfo = kcUpdtMtdRows;
    // The <= also copies the terminating pair.
    for (int32_t i = 0; i <= kcUpdtMtdRows; ++i)
        gUpdtMtdDevices[i] = gkUpdtMtdDevices[i];
    strcpy(gszDevMtdPartition, "/dev/mtd5");
    gEraseBlockSize = 0;
    gu64UpdtProgress = 0;
    gu64UpdtProgressTotal = 0;
    gu64UpdtEraseTally = 0;
    gfUpdtFlashWritten = 0;
    gfUpdtBackupKept = 0;
}
