// The raw-flash patch table: one row per flash partition saying which image of the patch directory
// feeds it, where it lies and whether it is to be written; the backup, patching and rollback of
// the raw flash that work on it.
#pragma once

#include "core/log.h"
#include "platform/mtd.h"

#include <cstddef>
#include <cstdint>

// One patch row (also used by the embedded-disk back-end).
struct PATCH_INFO {
    const char *szPartName; // directory entry and MTD partition the row stands for
    const char *szFileName; // file of the patch directory holding the new image
    uint32_t ulStart;       // flash start (directory addresses)
    uint32_t ulImgLen;      // bytes to write, or the directory's data length for a row left alone
    uint32_t ulPartSize;    // the partition's length in bytes
    int32_t iBalance;       // spare erase blocks; negative when the image does not fit
    int32_t iDelta;         // erase blocks added (positive) or given away by resizing
    int32_t fNeedUpdate;    // 1 when the partition is to be written
    int32_t fRequired;      // 1 when the image must be present (embedded-disk back-end only)
};

// A pair of the partition-name-to-device table; a pair without a name ends it.
struct UPDT_MTD_DEVICE {
    const char *szPartName;
    const char *szDevice;
};

inline constexpr int32_t kcUpdtPatchRowsMax = 32;
inline constexpr int32_t kcUpdtMtdRows = 6;
inline constexpr int32_t kcUpdtEmmcRows = 3;

extern const PATCH_INFO gkUpdtMtdPatchRows[kcUpdtMtdRows];
extern const PATCH_INFO gkUpdtEmmcPatchRows[kcUpdtEmmcRows];
extern const UPDT_MTD_DEVICE gkUpdtMtdDevices[kcUpdtMtdRows + 1];

// Run-time state of the flash phases, one copy per process.
extern PATCH_INFO gUpdtPatchInfo[kcUpdtPatchRowsMax]; // raw-flash rows; a nameless row ends them
extern int32_t gcUpdtPatchInfo;
extern PATCH_INFO gUpdtEmmcPatchInfo[kcUpdtPatchRowsMax];
extern int32_t gcUpdtEmmcPatchInfo;
extern UPDT_MTD_DEVICE gUpdtMtdDevices[kcUpdtMtdRows + 1];
extern char gszDevMtdPartition[32]; // the FIS directory's device
extern uint32_t gEraseBlockSize;    // the flash's erase block size, set by UPDTInitPatchInfo
// Progress of the patching in weighted bytes (erase 5, write 1, verify 1), its total and the
// weight of the erasures completed so far.
extern uint64_t gu64UpdtProgress;
extern uint64_t gu64UpdtProgressTotal;
extern uint64_t gu64UpdtEraseTally;
// 1 from just before the run's first erase or write of the flash (the patching's erase, the
// single-device back-end's format or first dd), else 0. A rollback of a run that never got there
// has nothing to put back: the flash still holds what the backups hold.
extern int32_t gfUpdtFlashWritten;
// 1 when the backup step kept the dumps that a cut run of this same patch completed rather than
// dumping the flash again: the flash may then differ from them anywhere, whatever this run writes,
// and the rollback puts back every partition that does.
extern int32_t gfUpdtBackupKept;

// Fills the run-time raw-flash rows (count 6) and the name-to-device table from the fixed ones,
// sets gszDevMtdPartition to "/dev/mtd5" and zeroes the erase block size, the progress state,
// gfUpdtFlashWritten and gfUpdtBackupKept.
void UpdtRawFlashTablesReset();

// ---- Patch table ----
// Sets the window of every record's partition back to the record's flash start and size (a
// record the name-to-device table does not name is passed over): 0, or -1 at the first refusal.
int UPDTResetPartitionWindows(FIS_DIR_ENTRY *pEntries, int32_t cEntries);
int UPDTInitPatchInfo(FIS_DIR_ENTRY *pEntries, int32_t cEntries);
const char *SzUPDTGetDeviceByName(const char *szPartName);
int GetIdxByName(const char *szPartName, const FIS_DIR_ENTRY *pEntries, int32_t cEntries);
int IsFixedPartition(const char *szPartName);
// CRC and size texts (16 bytes each) of "/usr/bin/cksum" on the path: 0 when it ended with 0 and
// printed both as decimal numbers (the CRC of 32 bits), -1 otherwise (not started, a read fault, a
// signal, an empty or malformed answer): then the value cannot be relied on.
int UPDTGetFileChecksum(const char *szPath, char *szCrc, char *szSize);

// ---- Patching ----
// Dumps every record's partition into "b@ckup" and then records the backup as complete. Where
// "b@ckup" already holds a backup that a run of this patch completed for these records, it is kept
// instead (gfUpdtBackupKept) and the records' start, size and data length become the ones it was
// taken with, for the rollback.
int UPDTBackupOldPartition(FIS_DIR_ENTRY *pEntries, int32_t cEntries);
int ErrUPDTAdjustPartitionSize(PATCH_INFO *pRows, int32_t cRows);
int UPDTDoPatch(FIS_DIR_ENTRY *pEntries, int32_t cEntries);
int UPDTCopyFile(const char *szSrc, const char *szDevice, uint64_t cbExpected, uint32_t cbChunk);
int UPDTVerifyFile(const char *szSrc, const char *szDevice, uint64_t cbExpected, uint32_t cbChunk);

// ---- Rollback ----
int UPDTRollBack(FIS_DIR_ENTRY *pEntries, int32_t cEntries);

// ---- Pieces of the patching with no device behind them ----
inline constexpr uint32_t kcbUpdtEraseStep = 0x80000; // erase step, 512 KiB

// How one erasure of a partition is cut: whole 512 KiB steps, then steps of the erase size.
struct UPDT_ERASE_PLAN {
    uint32_t cSteps;     // 512 KiB steps from offset 0
    uint32_t cRestSteps; // erase-size steps after them
};
enum UpdtErasePlanResult {
    kUpdtErasePlanOk = 0,
    kUpdtErasePlanBadEraseSize = 1, // 0 or above 512 KiB: no attempt can succeed
    kUpdtErasePlanBadRest = 2,      // the rest after the 512 KiB steps is not whole erase blocks
};
UpdtErasePlanResult UpdtErasePlan(uint32_t cbPartition, uint32_t cbErase, UPDT_ERASE_PLAN *pPlan);

// The 'P' percentage: 60 + counter x 40 / total, 60 for a total of 0, at most 100.
int UpdtPatchProgressPercent(uint64_t u64Counter, uint64_t u64Total);
// Writes the 'P' line for the current counter and total.
void UpdtPatchProgressWrite();
