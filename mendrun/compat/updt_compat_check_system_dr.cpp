#include "compat_report.h"
#include "progress.h"

namespace {
// Left by whoever has decided to update anyway while disaster recovery runs; it lies in /tmp, so
// only root's own marker, that only root may write and with one name, may lift the block.
constexpr char kszSkipDrCheck[] = "/tmp/.skip_dr_upgrade_check";
} // namespace

int UPDTCompatCheckSystemDr(const char *szTextsPath)
{
    if (VLIBCConfSystemDrRunning() != 1 || VLIBCFileIsTrusted(kszSkipDrCheck, VLIBC_TRUST_ROOT) == 1) {
        return 0;
    }
    UPDTCompatHardReport(szTextsPath, "block_new_kxr_dr_desc", "");
    UPDT_LOG("Failed to upgrade due to some reason in Q9DR.");
    return kUPDTCompatStop;
}
