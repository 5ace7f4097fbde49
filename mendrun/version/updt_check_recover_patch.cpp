#include <cstdio>

#include "boot_verify.h"
#include "progress.h"
#include "recover_check.h"

int UPDTCheckRecoverPatch(const char *szRootMount)
{
    if (szRootMount == nullptr) {
        UPDT_LOG("fail to verify recover patch at %s", "(null)");
        return -1;
    }
    // The root is taken as it is: one ending in a slash names the same directory.
    char szDir[1024];
    const int cch = snprintf(szDir, sizeof szDir, "%s/.vexa/patch", szRootMount);
    if (cch < 0 || static_cast<size_t>(cch) >= sizeof szDir || VEXABootVerifyPatch(szDir) != 0) {
        UPDT_LOG("fail to verify recover patch at %s", szDir);
        return -1;
    }
    return 0;
}
