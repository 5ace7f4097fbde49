#include "execute.h"
#include "platform.h"
#include "progress.h"
#include "recover_check.h"
#include "version.h"

namespace {

constexpr char kszRootMount[] = "/tmpRoot";
constexpr int32_t kErrMountDisk = 5;

// The comparison itself, with the disk mounted at "/tmpRoot".
int32_t CompareWithDisk(const char *szPatchDir)
{
    SYS_VERSION_INFO disk = {};
    int32_t err = 0;
    // A disk without a readable system takes the patch.
    if (UPDTGetSysVersionInfo(kszRootMount, &disk, &err) != 0) {
        return 0;
    }
    PATCH_VERSION_INFO patch = {};
    if (UPDTGetPatchVersionInfo(szPatchDir, &patch, &err) != 0) {
        // Only a null directory leaves no code; it is no readable record either.
        return err != 0 ? err : kUPDTErrPatchVersion;
    }
    // During a network installation, and the disk's build may equal the patch's.
    if (UPDTCheckVersion(&disk, &patch, 1, 1, &err) != 0) {
        return err;
    }
    return 0;
}

} // namespace

int32_t UPDTCheckDiskVersion(const char *szPatchDir)
{
    char szDev[32] = {};
    (void)VEXADiskSysDevicePathGet(szDev, sizeof szDev);
    if (UPDTMountRootPartition(szDev) != 0) {
        UPDT_LOG("fail to mount root partition at %s", kszRootMount);
        (void)UPDTUnmount(kszRootMount);
        return kErrMountDisk;
    }
    const int32_t result = CompareWithDisk(szPatchDir);
    // Nothing else holds the disk during a network installation: the unmount is forced and its
    // outcome changes nothing.
    (void)UPDTUnmount(kszRootMount);
    return result;
}
