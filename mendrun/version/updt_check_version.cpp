#include <cstdio>
#include <cstring>

#include "core.h"
#include "intermediate_release.h"
#include "progress.h"
#include "version.h"

namespace {

// The record's text up to its NUL or the end of its field, whichever comes first.
template <size_t N> int FieldLength(const char (&field)[N])
{
    return static_cast<int>(strnlen(field, N));
}

} // namespace

UPDT_VERSION_VERDICT UPDTCheckVersionVerdict(const SYS_VERSION_INFO &sysInfo,
                                             const PATCH_VERSION_INFO &patchInfo, int blNetInstall,
                                             int blOnDisk)
{
    UPDT_VERSION_VERDICT verdict{};

    // Checked before anything else, also during a network installation.
    if (sysInfo.major < 2 || patchInfo.major < 2) {
        UPDT_LOG("orgMajorVersion=%d, patch version: %d", sysInfo.major, patchInfo.major);
        verdict.code = kUPDTErrMajorTooOld;
        return verdict;
    }

    // A running system that old must take its intermediate release first; a network installation
    // replaces the system and needs no stepping stone.
    if (blNetInstall == 0 && sysInfo.buildnumber < kUPDTDirectUpgradeBuild) {
        UPDT_LOG("orgKXRVersion=%d", sysInfo.version);
        const char *szRelease = SzUPDTGetIntermediateRelease(sysInfo.version, sysInfo.buildnumber);
        std::snprintf(verdict.szMessage, sizeof verdict.szMessage, "Please upgrade to KXR %s first.",
                      szRelease);
        verdict.code = kUPDTErrNeedIntermediate;
        return verdict;
    }

    // A system on disk, or one being installed over the network, may take the build it already has;
    // a running system only takes a newer one.
    const bool sameAllowed = blNetInstall != 0 || blOnDisk != 0;
    const bool newEnough = sameAllowed ? patchInfo.buildnumber >= sysInfo.buildnumber
                                       : patchInfo.buildnumber > sysInfo.buildnumber;
    UPDT_LOG("orgBuildNumber = %d, newBuildNumber=%d", sysInfo.buildnumber, patchInfo.buildnumber);
    if (!newEnough) {
        verdict.code = kUPDTErrBuildNotNewer;
    }
    return verdict;
}

void UPDTUpgradeLogLine(const SYS_VERSION_INFO &sysInfo, const PATCH_VERSION_INFO &patchInfo, char *szBuf,
                        size_t cbBuf)
{
    // Systems without a product version are named by their four numbers.
    if (sysInfo.productversion[0] != '\0') {
        std::snprintf(szBuf, cbBuf, "Upgrade from version %.*s.%d to version %.*s.%d",
                      FieldLength(sysInfo.productversion), sysInfo.productversion, sysInfo.buildnumber,
                      FieldLength(patchInfo.productversion), patchInfo.productversion, patchInfo.buildnumber);
    } else {
        std::snprintf(szBuf, cbBuf, "Upgrade from version %d.%d.%d.%d to version %.*s.%d", sysInfo.major,
                      sysInfo.minor, sysInfo.buildphase, sysInfo.buildnumber,
                      FieldLength(patchInfo.productversion), patchInfo.productversion, patchInfo.buildnumber);
    }
}

int UPDTCheckVersion(const SYS_VERSION_INFO *pSysInfo, const PATCH_VERSION_INFO *pPatchInfo, int blNetInstall,
                     int blOnDisk, int32_t *pErrCode)
{
    if (pSysInfo == nullptr || pPatchInfo == nullptr || pErrCode == nullptr) {
        UPDT_LOG("bad parameters");
        return -1;
    }

    const UPDT_VERSION_VERDICT verdict =
        UPDTCheckVersionVerdict(*pSysInfo, *pPatchInfo, blNetInstall, blOnDisk);
    if (verdict.code == kUPDTErrNeedIntermediate) {
        // The user learns which release to install; a lost message does not change the verdict.
        if (UpdtOwnFileSetKeyValue(kszUpdtMessageFile, "extramsg", verdict.szMessage, "%s=\"%s\"\n") != 1) {
            const char *szErrFile = VLIBCErrGetFile();
            UPDT_LOG("Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", VLIBCErrGet(),
                     szErrFile != nullptr ? szErrFile : "", VLIBCErrGetLine());
        }
    }
    if (verdict.code != 0) {
        *pErrCode = verdict.code;
        return -1;
    }

    char szLine[1024];
    UPDTUpgradeLogLine(*pSysInfo, *pPatchInfo, szLine, sizeof szLine);
    UPDTUpdateLogWrite(szLine);
    return 0;
}
