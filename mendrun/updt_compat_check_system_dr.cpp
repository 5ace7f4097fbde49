/*
 * Stops the update while disaster recovery runs, unless the skip marker exists: it reports "no"
 * with the "block_new_kxr_dr_desc" text from szTextsPath, cut to the hard-reason length, and
 * returns kUPDTCompatStop; otherwise 0.
 */
#include <unistd.h>

#include <string>

#include "compat_report.h"
#include "progress.h"

namespace {
// Left by whoever has decided to update anyway while disaster recovery runs.
constexpr char kszSkipDrCheck[] = "/tmp/.skip_dr_upgrade_check";
} // namespace

int UPDTCompatCheckSystemDr(const char *szTextsPath)
{
    if (VLIBCConfSystemDrRunning() != 1 || access(kszSkipDrCheck, F_OK) == 0) {
        return 0;
    }
    char szText[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath, "block_new_kxr_dr_desc", szText, sizeof szText);
    const std::string reason = UPDTCompatCut(std::string(szText) + "<br>", kcchUpdtCompatHardReason);
    UPDTCompatReportWrite("no", reason.c_str());
    UPDT_LOG("Failed to upgrade due to some reason in Q9DR.");
    return kUPDTCompatStop;
}
