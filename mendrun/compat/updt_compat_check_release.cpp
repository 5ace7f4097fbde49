#include <cstdio>

#include "compat_report.h"
#include "progress.h"
#include "version.h"

namespace {
// Systems up to this build cannot take the patch directly: they need an intermediate release.
constexpr int32_t kLastBlockedBuild = 7320;
} // namespace

int UPDTCompatCheckRelease(const char *szTextsPath)
{
    SYS_VERSION_INFO sysInfo = {};
    int32_t err = 0;
    if (UPDTGetSysVersionInfo("/", &sysInfo, &err) != 0) {
        UPDT_LOG("Failed to get system info, errorNum = %d", err);
        UPDT_LOG("Failed to parse version to update");
        return kUPDTCompatStop;
    }
    if (sysInfo.buildnumber > kLastBlockedBuild) {
        return 0;
    }
    UPDT_LOG("orgKXRVersion=%d", sysInfo.version);
    char szTemplate[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath, "not_enough_version", szTemplate, sizeof szTemplate);

    char szLabel[128];
    std::snprintf(szLabel, sizeof szLabel, "%s %s", sysInfo.os_name,
                  UPDTCompatReleaseGet(sysInfo.version, sysInfo.buildnumber));
    char szReason[kcchUpdtCompatLongReason + 1];
    UPDTCompatTemplateFill(szTemplate, szLabel, szReason, sizeof szReason);
    UPDTCompatReportWrite("no", szReason);

    // Without its text the finding cannot be shown to the user; the later checks then decide and
    // overwrite what was written here.
    if (szReason[0] == '\0') {
        return 0;
    }
    UPDT_LOG("Version not enough");
    return kUPDTCompatStop;
}
