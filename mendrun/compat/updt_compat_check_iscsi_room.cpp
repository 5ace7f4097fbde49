#include <memory>
#include <string>

#include "compat_report.h"
#include "heap.h"
#include "platform.h"
#include "progress.h"

namespace {

// A volume with this much free space or less cannot grow the LUNs it holds.
constexpr uint64_t kIscsiFreeMin = 104857600;

struct VolumesFree {
    void operator()(VOLUME_INFO *p) const { VolumeInfoListFree(p); }
};

enum class Probe { kNone, kFound, kFailed };

// Whether the volume holds a LUN configuration with at least one section, in either layout.
Probe ProbeLuns(const char *szMountPoint)
{
    for (const char *szLunConf : {"/@iSCSITrg/iscsi_lun.conf", "/@iSCSI/LUN/iscsi_lun.conf"}) {
        UniqueList list(VLIBCSzListAlloc(1024));
        if (!list) {
            UPDT_LOG("Failed to allocate memory for list. [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(),
                     VLIBCErrGetLine());
            return Probe::kFailed;
        }
        const std::string path = std::string(szMountPoint) + szLunConf;
        VLIBSzList *pList = list.release();
        const bool found =
            VLIBCFileIsRegular(path.c_str()) == 1 && VLIBCFileEnumSection(path.c_str(), &pList) > 0;
        list.reset(pList);
        if (found) {
            return Probe::kFound;
        }
    }
    return Probe::kNone;
}

} // namespace

int UPDTCompatCheckIscsiRoom(const char *szTextsPath)
{
    std::unique_ptr<VOLUME_INFO, VolumesFree> volumes(
        VolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT, 0));
    for (const VOLUME_INFO *pVol = volumes.get(); pVol != nullptr; pVol = pVol->pNext) {
        // A volume whose free space cannot be measured counts as having none.
        if (FSGetFSAvailSize(pVol->szMountPoint) > kIscsiFreeMin) {
            continue;
        }
        const Probe probe = ProbeLuns(pVol->szMountPoint);
        if (probe == Probe::kNone) {
            continue;
        }
        if (probe == Probe::kFound) {
            UPDT_LOG("Out of free space for iSCSI LUN mendrun. root path: %s", pVol->szMountPoint);
            UPDTCompatHardReport(szTextsPath, "full_volume_desc",
                                 std::string("[") + pVol->szMountPoint + "]");
        }
        UPDT_LOG("Failed to pass free volume space hard check for iSCSI LUN mendrun.");
        return kUPDTCompatStop;
    }
    return 0;
}
