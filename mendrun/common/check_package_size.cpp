#include <cstdio>
#include <limits>

#include "core.h"
#include "heap.h"
#include "package_room.h"
#include "platform.h"
#include "progress.h"

namespace {
int Finish(const char *szName, int err)
{
    UPDT_LOG("%s, err=%d", szName, err);
    return err;
}

// The one room test of both callers; szName names the caller in the log lines. Only the update run
// tells the user how much room is missing (fTellUser): the compatibility report has its own text.
int PackageRoomCheck(int64_t packageExtractSizeKB, const char *szName, bool fTellUser)
{
    VLIBSzList *pRaw = VLIBCSzListAlloc(1024);
    if (pRaw == nullptr) {
        return Finish(szName, -1);
    }
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_FILTER_RW};
    if (FSPathEnum(&filter, &pRaw) < 0) {
        UPDT_LOG("Failed to enumerate file system path, errno=%d \n", static_cast<int>(VLIBCErrGet()));
        VLIBCSzListFree(pRaw);
        return Finish(szName, -1);
    }
    UniqueList list(pRaw);

    // Twice the payload must be free; a payload so large that doubling it overflows never fits.
    int64_t need = 0;
    const bool overflow = __builtin_mul_overflow(packageExtractSizeKB, int64_t{2}, &need);
    if (overflow) {
        need = std::numeric_limits<int64_t>::max();
    }

    const int32_t cListed = list->nItem;
    int32_t cExternal = 0;
    for (int32_t i = 0; i < cListed; ++i) {
        const char *szPath = VLIBCSzListGet(list.get(), i);
        VOLUME_PATH_INFO info = {};
        if (szPath == nullptr || VolumePathParse(szPath, &info) != 1 || info.pathType != VOLUME_PATH_VOLUME) {
            ++cExternal;
            continue;
        }
        const uint64_t availKB = FSGetFSAvailSize(szPath) >> 10;
        if (!overflow && (need < 0 || availKB > static_cast<uint64_t>(need))) {
            UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", szName, cListed,
                     cExternal);
            return Finish(szName, 0);
        }
    }
    if (cExternal == cListed) {
        return Finish(szName, 0);
    }
    if (!fTellUser) {
        return Finish(szName, -1);
    }
    UPDT_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", szName, cListed, cExternal);
    char szMsg[256];
    std::snprintf(
        szMsg, sizeof szMsg,
        "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
        static_cast<double>(need / 1024 + 1));
    UpdtUserMessageSet(szMsg);
    return Finish(szName, -1);
}
} // namespace

int CheckPackageSize(int64_t packageExtractSizeKB)
{
    return PackageRoomCheck(packageExtractSizeKB, "CheckPackageSize", true);
}

int CheckPackageSizeFullVolume(int64_t packageExtractSizeKB)
{
    return PackageRoomCheck(packageExtractSizeKB, "CheckPackageSizeFullVolume", false);
}
