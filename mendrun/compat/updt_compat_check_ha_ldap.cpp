/*
 * A hard check for clusters only: an enabled LDAP server on a system of build 15016 or older ends
 * the report with "no".
 */
#include "compat_report.h"
#include "ha/status.h"
#include "platform.h"
#include "progress.h"
#include "version.h"

namespace {
// Later builds keep the LDAP server running on a cluster.
constexpr int32_t kLastLdapBlockedBuild = 15016;
} // namespace

int UPDTCompatCheckHaLdap(const char *szTextsPath)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    SYS_VERSION_INFO sysInfo = {};
    int32_t err = 0;
    // Without the running build the finding cannot be ruled out, so the report stops without
    // writing a verdict.
    if (UPDTGetSysVersionInfo("/", &sysInfo, &err) != 0) {
        UPDT_LOG("Failed to get system info, errorNum = %d", err);
        UPDT_LOG("Failed to check ldap server enable state.");
        return kUPDTCompatStop;
    }
    // Example: build 15017 passes whatever the service state; build 15016 passes only when
    // ldap-server is not enabled.
    if (sysInfo.buildnumber > kLastLdapBlockedBuild || ServiceIsEnabled("ldap-server") != 1) {
        return 0;
    }
    UPDTCompatHardReport(szTextsPath, "ldap_with_vha_desc", "");
    UPDT_LOG("Failed to check ldap server enable state.");
    return kUPDTCompatStop;
}
