#include <cstdio>

#include "progress.h"
#include "rawflash_internal.h"
#include "update_run.h"

void UpdtRemoveFlashBackups()
{
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, "b@ckup");
    // Removed here rather than by "rm -rf": the same result without a process; the status logged
    // is the error number. Its completion record goes first, so that no cut leaves it over a
    // backup half removed.
    const int err = updt::RemoveBackup(szPath);
    if (err != 0) {
        UPDT_LOG("fail to remove %s [%d]", szPath, err);
    }
}
