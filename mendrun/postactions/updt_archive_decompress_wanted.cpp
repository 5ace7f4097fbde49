/*
 * Picks decompression over a move when the caller forces it, or when the volume's free space holds
 * the four extraction sizes plus a reserve.
 */
#include <sys/statfs.h>

#include "post_actions.h"
#include "progress.h"

namespace {
// Room the volume keeps beyond the extracted system, in KB.
constexpr int64_t kcKBReserve = 10240;
} // namespace

int32_t UPDTArchiveDecompressWanted(const PATCH_VERSION_INFO *pPatchInfo, const char *szVolume,
                                    int32_t fAlways)
{
    if (fAlways) {
        return 1;
    }
    const int64_t sum = pPatchInfo->extractsize + pPatchInfo->packageextractsize +
                        pPatchInfo->indexdbextractsize + pPatchInfo->vexahdpackimgextractsize;
    // Unknown or zero sizes give no basis for the space check, so the archive is moved.
    if (sum < 1) {
        UPDT_LOG("Bad parameters %lld", static_cast<long long>(sum));
        return 0;
    }
    struct statfs fs {};
    if (statfs(szVolume, &fs) != 0) {
        UPDT_LOG("Failed to statfs %s [%m]", szVolume);
        return 0;
    }
    // f_bavail counts the blocks open to unprivileged users; the product shifted by 10 is KB.
    const uint64_t freeKB = (static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail)) >> 10;
    // Decompresses when free space is at least sum plus the reserve: with sum 100000 KB, a freeKB
    // of 110240 passes and 110239 fails.
    if (static_cast<uint64_t>(sum + kcKBReserve - 1) < freeKB) {
        return 1;
    }
    UPDT_LOG("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(sum + kcKBReserve),
             static_cast<unsigned long long>(freeKB));
    return 0;
}
