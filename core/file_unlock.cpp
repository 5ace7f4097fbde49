/*
 * Releases the locks whose bits are set in a mask by walking the lock table up to its row with a
 * zero bit; an open row with more than one reference only loses a reference.
 */
#include <sys/file.h>

#include <cstdio>

#include "core_internal.h"

int VLIBCFileUnlock(uint32_t u32Mask)
{
    // The low four bits never select a row here and are dropped from the mask.
    u32Mask &= ~0xFu;
    int ret = 0;
    for (VLIBFileLockEntry *pRow = VLIBCFileLockTableGet(); pRow->u32Bit != 0; ++pRow) {
        if (!pRow->fp || !(pRow->u32Bit & u32Mask)) {
            continue;
        }
        if (pRow->cRef > 1) {
            --pRow->cRef;
            continue;
        }
        // The last reference unlocks and closes the stream; either failure makes the result -1,
        // but the row is cleared regardless.
        if (flock(fileno(pRow->fp), LOCK_UN) != 0) {
            VLIBC_ERR(VLIB_ERR_UNLOCK);
            ret = -1;
        }
        if (std::fclose(pRow->fp) != 0) {
            ret = -1;
        }
        pRow->fp = nullptr;
        pRow->cRef = 0;
    }
    return ret;
}
