/*
 * Ends a run whatever its outcome. It releases the flash driver's buffer, frees the raw flash
 * directory kept for rollback and returns to the starting directory. When one of those steps
 * fails, it overwrites the run's code with 23 or 2.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core.h"
#include "progress.h"
#include "update_run.h"

void UpdtRunCleanUp(UPDT_RUN_STATE *pState)
{
    // Released also when it was never reserved: the driver keeps nothing for a run that ended.
    if (VEXAKernelMtdBuffer(VEXA_MTD_BUFFER_RELEASE) != 0) {
        const int e = errno;
        UPDT_LOG("fail to malloc mtd driver buffer, error = %d, %s", e, strerror(e));
        // ENOSYS is only logged and leaves the code as it was.
        if (e != ENOSYS) {
            pState->code = kUpdtErrFlashBuffer;
            (void)UpdtOwnFileSetKeyValue(kszUpdtMessageFile, "extramsg", kszUpdtRebootMessage, "%s=\"%s\"\n");
        }
    }
    std::free(pState->pFisDir);
    pState->pFisDir = nullptr;
    pState->cFisDir = 0;
    if (pState->fdStartDir >= 0) {
        if (fchdir(pState->fdStartDir) != 0) {
            pState->code = kUpdtErrReturnStartDir;
        }
        close(pState->fdStartDir);
        pState->fdStartDir = -1;
    }
}
