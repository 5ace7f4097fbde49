#include <cstdio>
#include <cstring>

#include "update_run.h"

int UpdtPatchDirFromCommand(const char *szArgv0, const char *szVolume, char (&szDir)[kcchUpdtPatchDir])
{
    const char *szPath = szArgv0 != nullptr ? szArgv0 : "";
    const char *pSlash = std::strrchr(szPath, '/');
    if (pSlash == nullptr) {
        // Started by name alone: the patch was unpacked in its usual place on the volume.
        std::snprintf(szDir, sizeof szDir, "%s/upd@te", szVolume != nullptr ? szVolume : "");
        return 0;
    }
    // A command in the root directory: the patch directory is the root, not an empty path.
    const size_t cch = pSlash == szPath ? 1 : static_cast<size_t>(pSlash - szPath);
    // A directory that does not fit is refused whole: any shorter text would name a parent, and
    // the run would install whatever patch stands there.
    if (cch >= sizeof szDir) {
        szDir[0] = '\0';
        return -1;
    }
    std::memcpy(szDir, szPath, cch);
    szDir[cch] = '\0';
    return 0;
}
