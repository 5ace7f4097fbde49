/*
 * Runs the patch's "mendrun_manutil" program with the patch directory and volume as arguments when
 * it is in the patch directory, but only when root owns it and UPDTPatchProgramTrusted accepts it;
 * a missing file or a refusal returns quietly, and a failed run is only logged.
 */
#include <unistd.h>

#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"
#include "update_run.h"

void UpdtRunUtilityProgram()
{
    constexpr char kszName[] = "mendrun_manutil";
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, kszName);
    if (access(szPath, F_OK) != 0) {
        return;
    }
    UPDT_LOG("%s exist, execute %s", kszName, kszName);
    if (!UpdtPatchProgramOwnedByRoot(szPath) || !UPDTPatchProgramTrusted(gszUpdtPatchDir, kszName)) {
        return;
    }
    // The paths go to the program as arguments, never through a shell.
    if (VLIBCExec(szPath, gszUpdtPatchDir, gszUpdtVolume) != 0) {
        UPDT_LOG("Fail to execute %s", szPath);
    }
}
