#include "compat_report.h"
#include "progress.h"

void UPDTCompatReportWrite(const char *szCanContinue, const char *szReason)
{
    // The verdict stands whatever happens to the file: a failed write is only logged.
    if (UpdtOwnFileSetKeyValue(kszUpdtReportFile, "can_continue", szCanContinue, nullptr) < 0) {
        UPDT_LOG("Failed to set key value [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(),
                 VLIBCErrGetLine());
    }
    if (UpdtOwnFileSetKeyValue(kszUpdtReportFile, "reason", szReason, nullptr) < 0) {
        UPDT_LOG("Failed to set key value [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(),
                 VLIBCErrGetLine());
    }
}
