#include <algorithm>

#include "post_actions.h"

int32_t UPDTDecompressProgress(int64_t cbTarget, int64_t extractsizeKB)
{
    // The decompression moves stage 'C' from 0 to 70; a size that is unknown, or a target that
    // outgrows it, must not send the line backwards or past the next step.
    if (extractsizeKB <= 0 || cbTarget <= 0) {
        return 0;
    }
    const int64_t percent = std::min<int64_t>((cbTarget / 1024) * 100 / extractsizeKB, 100);
    return std::clamp(static_cast<int32_t>(static_cast<double>(percent) * 0.7), 0, 70);
}
