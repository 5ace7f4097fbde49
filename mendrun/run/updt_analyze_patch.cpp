/*
 * Decides whether the patch may be installed and stops at the first check that refuses, returning
 * that check's exit code. The checks run in order: the patch's record, room on the system
 * partition, the running system's record and version gate, the model identity, package room for
 * older builds and, in a network installation, the system on the disk. UPDTAnalyzePatch wraps
 * these checks so that the disk mounted at /tmpRoot is unmounted afterwards.
 */
#include <strings.h>

#include <cstring>

#include "analyze.h"
#include "execute.h"
#include "platform.h"
#include "progress.h"
#include "update_run.h"

namespace {

constexpr char kszRootMount[] = "/tmpRoot";
// A running system of this build or earlier also has the room for the package payload checked;
// later builds skip that check.
constexpr int32_t kLastBuildWithoutPackageRoom = 7277;
constexpr int32_t kErrNoRoom = 16;
constexpr int32_t kErrUnique = 12;
constexpr int32_t kErrMountDisk = 5;

// During a network installation the patch must also suit the system installed on the disk. A
// disk whose records cannot be read holds no usable system and takes the patch.
int32_t CheckSystemOnDisk(const PATCH_VERSION_INFO &patch)
{
    char szDev[32] = {};
    (void)VEXADiskSysDevicePathGet(szDev, sizeof szDev);
    if (UPDTMountRootPartition(szDev) != 0) {
        UPDT_LOG("fail to mount root partition at %s", kszRootMount);
        return kErrMountDisk;
    }
    SYS_VERSION_INFO disk = {};
    int32_t err = 0;
    if (UPDTGetSysVersionInfo(kszRootMount, &disk, &err) != 0) {
        return 0;
    }
    // Here both trailing flags are 1, while the running system's check passes the
    // network-installation flag and 0.
    if (UPDTCheckVersion(&disk, &patch, 1, 1, &err) != 0) {
        return err;
    }
    return 0;
}

int32_t Analyze(int blNetInstall, PATCH_VERSION_INFO *pPatch)
{
    int32_t err = 0;
    // Cleared first, so the caller never sees fields left over from an earlier record.
    std::memset(pPatch, 0, sizeof *pPatch);
    if (UPDTGetPatchVersionInfo(gszUpdtPatchDir, pPatch, &err) != 0) {
        return err;
    }
    if (UPDTIsSystemPartitionSufficient(pPatch->extractsize) == 0) {
        UpdtUserMessageSet(kszUpdtSysVolumeShort);
        return kErrNoRoom;
    }
    SYS_VERSION_INFO sys = {};
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        return err;
    }
    if (UPDTCheckVersion(&sys, pPatch, blNetInstall, 0, &err) != 0) {
        return err;
    }
    // Compared without regard to case, over at most kUPDTUniqueMax characters.
    if (strncasecmp(sys.unique, pPatch->unique, kUPDTUniqueMax) != 0) {
        UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, pPatch->unique);
        return kErrUnique;
    }
    if (sys.buildnumber <= kLastBuildWithoutPackageRoom &&
        CheckPackageSize(pPatch->packageextractsize) != 0) {
        return kErrNoRoom;
    }
    if (!blNetInstall) {
        return 0;
    }
    return CheckSystemOnDisk(*pPatch);
}

} // namespace

int32_t UPDTAnalyzePatch(int blNetInstall, PATCH_VERSION_INFO *pPatchInfo)
{
    // A null record is refused before anything is mounted, so there is nothing to unmount.
    if (pPatchInfo == nullptr) {
        return kUPDTErrPatchVersion;
    }
    const int32_t code = Analyze(blNetInstall, pPatchInfo);
    // The installer's disk must not stay mounted, whatever the outcome.
    if (blNetInstall) {
        (void)UPDTUnmount(kszRootMount);
    }
    return code;
}
