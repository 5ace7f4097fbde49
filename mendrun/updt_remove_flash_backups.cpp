/*
 * Deletes the "b@ckup" tree under gszUpdtPatchDir with "rm -rf"; a nonzero result is only logged,
 * never returned.
 */
#include <cstdio>

#include "core.h"
#include "progress.h"
#include "update_run.h"

void UpdtRemoveFlashBackups()
{
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, "b@ckup");
    const int32_t ret = VLIBCExec("/bin/rm", "-rf", "--", szPath);
    if (ret != 0) {
        UPDT_LOG("fail to remove %s [%d]", szPath, ret);
    }
}
