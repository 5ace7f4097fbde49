#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "patch_info.h"
#include "progress.h"
#include "update_run.h"

namespace {

// A stop held since the boot partition got its new images (embedded-disk models), outside a group
// update, which has no backup to put back and goes forward: the run ends as a failed install of
// those images does, before the raw flash is written, and the caller puts them back. 1 then.
int StopBeforeRawWrite(const UpdtStopSignalHold *pHold)
{
    const int iSignal = pHold->Pending();
    if (iSignal == 0 || gfUpdtGroupUpdate) {
        return 0;
    }
    UPDT_LOG("stop signal %d before the raw flash is written", iSignal);
    return 1;
}

} // namespace

int32_t UpdtRunRawFlashPhase(UPDT_RUN_STATE *pState, UpdtStopSignalHold *pHold)
{
    // A stop that came before this phase is obeyed without reading the directory, comparing the
    // boot loader and dumping the backups: seconds of reads for a run that ends anyway.
    if (StopBeforeRawWrite(pHold)) {
        return kUpdtErrInstall;
    }
    int32_t cbTotal = 0;
    if (VEXAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbTotal) < 0) {
        UPDT_LOG("fail to get partition info");
        return kUpdtErrPartitionDir;
    }
    pState->pFisDir =
        static_cast<FIS_DIR_ENTRY *>(std::malloc(cbTotal > 0 ? static_cast<size_t>(cbTotal) : 1));
    if (pState->pFisDir == nullptr) {
        UPDT_LOG("malloc fail, errno = %d, %s", errno, strerror(errno));
        return kUpdtErrNoMemory;
    }
    const int cEntries = VEXAMTDGetPartitionInfo(gszDevMtdPartition, pState->pFisDir, cbTotal, &cbTotal);
    if (cEntries < 0) {
        UPDT_LOG("fail to get partition info");
        return kUpdtErrPartitionDir;
    }
    pState->cFisDir = cEntries;
    UPDT_LOG("number of partitions = [%d]", cEntries);
    for (int i = 0; i < cEntries; ++i) {
        const FIS_DIR_ENTRY &e = pState->pFisDir[i];
        UPDT_LOG("[%.16s]  0x%08X  0x%08X  0x%08X\n", e.name, e.flash_base, e.size, e.data_length);
    }
    UPDTProgressSet('P', gfUpdtEmmcBoot ? 60 : 10);
    // A run cut short after moving a window leaves it moved until the next boot. Every window is
    // set back to its record before the flash is read at all, so that the boot loader's comparison,
    // the backup and the patching all see the partitions the directory records.
    if (UPDTResetPartitionWindows(pState->pFisDir, pState->cFisDir) < 0 ||
        UPDTInitPatchInfo(pState->pFisDir, pState->cFisDir) < 0) {
        UPDT_LOG("fail to initialize patch info ");
        return kUpdtErrInitPatch;
    }
    UPDTProgressSet('P', gfUpdtEmmcBoot ? 70 : 20);
    // A group update keeps no backup: the patching itself keeps what it needs to undo a write.
    if (!gfUpdtGroupUpdate && UPDTBackupOldPartition(pState->pFisDir, pState->cFisDir) < 0) {
        UPDT_LOG("fail to backup old patch info ");
        return kUpdtErrBackup;
    }
    UPDTProgressSet('P', gfUpdtEmmcBoot ? 80 : 60);
    // The last point where a stop costs nothing to obey: the raw flash is not written yet.
    if (StopBeforeRawWrite(pHold)) {
        return kUpdtErrInstall;
    }
    // From the first write on, a stop waits until the run has gone forward to its end: undoing the
    // write would rewrite every partition already written, the longest way back, which a
    // shutdown's SIGKILL a few seconds later would cut. The hold lasts through the post-actions,
    // or through the rollback that a real failure asks for.
    pHold->Hold();
    if (UPDTDoPatch(pState->pFisDir, pState->cFisDir) < 0) {
        UPDT_LOG("fail to patch new binaries!!");
        return kUpdtErrWriteFlash;
    }
    return 0;
}
