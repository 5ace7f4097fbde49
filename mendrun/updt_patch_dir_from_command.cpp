#include <cstdio>
#include <cstring>

#include "update_run.h"

char gszUpdtPatchDir[kcchUpdtPatchDir] = "";

void UpdtPatchDirFromCommand(const char *szArgv0, const char *szVolume, char (&szDir)[kcchUpdtPatchDir])
{
    std::snprintf(szDir, sizeof szDir, "%s", szArgv0 != nullptr ? szArgv0 : "");
    char *pSlash = std::strrchr(szDir, '/');
    if (pSlash == nullptr) {
        // Started by name alone: the patch was unpacked in its usual place on the volume.
        std::snprintf(szDir, sizeof szDir, "%s/upd@te", szVolume != nullptr ? szVolume : "");
    } else if (pSlash == szDir) {
        // A command in the root directory: the patch directory is the root, not an empty path.
        szDir[1] = '\0';
    } else {
        *pSlash = '\0';
    }
}
