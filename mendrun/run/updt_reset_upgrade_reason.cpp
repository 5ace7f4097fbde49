/*
 * Runs only on build 7135. It walks every service and, for each package service, reads its custom
 * list, drops the "kxr-upgrade" entry and writes the list back. A failure on one service is logged
 * and the walk goes on. A failed build lookup, list allocation or enumeration ends the walk with
 * nothing changed.
 */
#include <cstring>

#include "core.h"
#include "platform.h"
#include "progress.h"
#include "update_run.h"

void UpdtResetUpgradeReason()
{
    char szBuild[16] = {};
    if (VLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", szBuild, sizeof szBuild, 0) < 0) {
        UPDT_LOG("Failed to get build number [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                 VLIBCErrGetLine());
        return;
    }
    // Build 7135 left this reason in the package services' lists when an update failed.
    if (std::strcmp(szBuild, "7135") != 0) {
        UPDT_LOG("No need to reset reason for v.%s ", szBuild);
        return;
    }
    UPDT_LOG("Start reset reason for v.%s ", szBuild);
    VLIBSzList *pServices = VLIBCSzListAlloc(1024);
    VLIBSzList *pCustom = VLIBCSzListAlloc(1024);
    if (pServices == nullptr || pCustom == nullptr) {
        UPDT_LOG("Failed to alloc list [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
    } else if (ServiceEnum(&pServices) < 0) {
        UPDT_LOG("Failed to enum service [0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                 VLIBCErrGetLine());
    } else {
        for (int32_t i = 0; i < pServices->nItem; ++i) {
            const char *szService = VLIBCSzListGet(pServices, i);
            if (szService == nullptr || ServiceIsPackage(szService) != 1) {
                continue;
            }
            // Emptied before each fetch because the same list serves every service.
            VLIBCSzListReset(pCustom);
            if (ServiceCfgConfigInfoGet(szService, SERVICE_CFG_TYPE_CUSTOM, &pCustom) < 0) {
                UPDT_LOG("Failed to get info of %s [0x%04X %s:%d]", szService, VLIBCErrGet(),
                         VLIBCErrGetFile(), VLIBCErrGetLine());
                continue;
            }
            // Only the first match is removed, and a service without the entry gets no write at
            // all.
            const int32_t idx = VLIBCSzListFind(pCustom, "kxr-upgrade");
            if (idx < 0) {
                continue;
            }
            // The list is written back only when the removal succeeded.
            if (VLIBCSzListRemove(pCustom, idx) == nullptr ||
                ServiceCfgConfigInfoSet(szService, SERVICE_CFG_TYPE_CUSTOM, pCustom) < 0) {
                UPDT_LOG("Failed to reset %s [0x%04X %s:%d]", szService, VLIBCErrGet(), VLIBCErrGetFile(),
                         VLIBCErrGetLine());
            }
        }
    }
    // Both lists are freed here, whichever branch ran.
    VLIBCSzListFree(pServices);
    VLIBCSzListFree(pCustom);
}
