#include "patch_info.h"

#include <syslog.h>

int ErrUPDTAdjustPartitionSize(PATCH_INFO *pRows, int32_t cRows)
{
    if (pRows == nullptr || cRows <= 0)
        return -1;
    for (int32_t i = 0; i < cRows; ++i) {
        PATCH_INFO &row = pRows[i];
        // A fixed partition is never moved or resized: blocks given to it would be lost from
        // the flash and its image would still not fit.
        if (row.iBalance < 0 && IsFixedPartition(row.szPartName)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
            return -1;
        }
        while (row.iBalance < 0) {
            int32_t iDonor = -1;
            for (int32_t j = 0; j < cRows; ++j) {
                if (j == i || IsFixedPartition(pRows[j].szPartName))
                    continue;
                if (iDonor < 0 || pRows[j].iBalance > pRows[iDonor].iBalance)
                    iDonor = j;
            }
            if (iDonor < 0 || pRows[iDonor].iBalance < 1) {
                VLIBCSyslogEscaped(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            --pRows[iDonor].iBalance;
            --pRows[iDonor].iDelta;
            ++row.iBalance;
            ++row.iDelta;
        }
    }
    // Every partition behind a grown or shrunk one moves by the blocks moved so far; the shift is
    // back to 0 at the fixed partitions, which lie behind all others.
    int64_t iShift = 0;
    for (int32_t i = 0; i < cRows && pRows[i].szPartName != nullptr; ++i) {
        PATCH_INFO &row = pRows[i];
        if (IsFixedPartition(row.szPartName))
            continue;
        if (iShift != 0 || row.iDelta != 0) {
            row.fNeedUpdate = 1;
            row.ulStart = static_cast<uint32_t>(int64_t{row.ulStart} + iShift * gEraseBlockSize);
            row.ulPartSize =
                static_cast<uint32_t>(int64_t{row.ulPartSize} + int64_t{row.iDelta} * gEraseBlockSize);
            iShift += row.iDelta;
        }
    }
    return 0;
}
