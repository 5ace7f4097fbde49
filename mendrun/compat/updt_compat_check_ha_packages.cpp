#include <string>

#include "compat_report.h"
#include "ha/status.h"
#include "progress.h"

namespace {
constexpr char kszPackageTool[] = "/usr/vexa/bin/vexapkg";
// Packages a cluster cannot keep across the update.
constexpr const char *kszBlockingPackages[] = {"Hyperlume", "Phoenixrest", "Postquill-Server", "Megaroom"};
// The installed-package list is cut to this many characters.
constexpr size_t kcchInstalledMax = 511;
} // namespace

int UPDTCompatCheckHaPackages(const char *szTextsPath)
{
    if (HAIsRunning() != 1) {
        return 0;
    }
    std::string installed;
    for (const char *szPackage : kszBlockingPackages) {
        // The package tool takes its command and the package name as they are; both are our own
        // constants. Exit status 0 means installed.
        if (VLIBCExec(kszPackageTool, "version", szPackage) == 0) {
            installed.append(installed.empty() ? "" : ", ").append(szPackage);
        }
    }
    if (installed.empty()) {
        return 0;
    }
    installed = UPDTCompatCut(installed, kcchInstalledMax);
    char szTemplate[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath, "not_supported_pkg_for_vha", szTemplate, sizeof szTemplate);
    char szReason[kcchUpdtCompatHardReason + 1];
    UPDTCompatTemplateFill(szTemplate, installed.c_str(), szReason, sizeof szReason);
    UPDTCompatReportWrite("no", szReason);
    UPDT_LOG("Failed to check if any conflict pkg exists.");
    return kUPDTCompatStop;
}
