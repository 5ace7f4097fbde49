#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "progress.h"
#include "update_run.h"

int32_t UpdtRunRawFlashPhase(UPDT_RUN_STATE *pState)
{
    constexpr char kszDir[] = "/dev/mtd5";
    int32_t cbTotal = 0;
    if (VEXAMTDGetPartitionInfo(kszDir, nullptr, 0, &cbTotal) < 0) {
        UPDT_LOG("fail to get partition info");
        return kUpdtErrPartitionDir;
    }
    pState->pFisDir =
        static_cast<FIS_DIR_ENTRY *>(std::malloc(cbTotal > 0 ? static_cast<size_t>(cbTotal) : 1));
    if (pState->pFisDir == nullptr) {
        UPDT_LOG("malloc fail, errno = %d, %s", errno, strerror(errno));
        return kUpdtErrNoMemory;
    }
    const int cEntries = VEXAMTDGetPartitionInfo(kszDir, pState->pFisDir, cbTotal, &cbTotal);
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
    // The raw-flash patch table, backup, patching and verification arrive with their own change;
    // until then the run stops before the first write, so the flash stays untouched.
    UPDT_LOG("fail to initialize patch info ");
    UPDT_LOG("raw-flash patching is not part of this mendrun");
    return kUpdtErrInitPatch;
}
