#include "patch_info.h"
#include "progress.h"

UpdtErasePlanResult UpdtErasePlan(uint32_t cbPartition, uint32_t cbErase, UPDT_ERASE_PLAN *pPlan)
{
    *pPlan = {};
    // An erase size of 0 would divide by zero; one above the step cannot be erased in steps.
    if (cbErase == 0 || cbErase > kcbUpdtEraseStep)
        return kUpdtErasePlanBadEraseSize;
    uint32_t cbRest = cbPartition % kcbUpdtEraseStep;
    if (cbRest % cbErase != 0)
        return kUpdtErasePlanBadRest;
    pPlan->cSteps = cbPartition / kcbUpdtEraseStep;
    pPlan->cRestSteps = cbRest / cbErase;
    return kUpdtErasePlanOk;
}

int UpdtPatchProgressPercent(uint64_t u64Counter, uint64_t u64Total)
{
    // Nothing to write at all: the patching starts and ends at its first value.
    if (u64Total == 0)
        return 60;
    uint64_t u64Percent = 60 + u64Counter * 40 / u64Total;
    // Erasing whole partitions may weigh more than the total: never let the value wrap to a
    // negative number, which would read as a failure code.
    return u64Percent > 100 ? 100 : static_cast<int>(u64Percent);
}

void UpdtPatchProgressWrite()
{
    // A percent spans hundreds of chunks: rewriting the same line after each of them only costs
    // the flash phase time (open, lock, write, close per chunk).
    const int percent = UpdtPatchProgressPercent(gu64UpdtProgress, gu64UpdtProgressTotal);
    if (UpdtProgressRepeats('P', percent))
        return;
    UPDTProgressSet('P', percent);
}
