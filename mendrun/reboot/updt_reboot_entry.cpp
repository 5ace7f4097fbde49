#include <cstring>

#include "core.h"
#include "progress.h"
#include "reboot.h"

int UPDTRebootEntry(const char *szProgram)
{
    if (szProgram == nullptr) {
        UPDT_LOG("Invalid parameter.");
        return -1;
    }
    const char *szSlash = strrchr(szProgram, '/');
    const char *szName = szSlash != nullptr ? szSlash + 1 : szProgram;
    if (strcmp(szName, "reboot") != 0) {
        return 1;
    }
    // Without a next power-on a power-off would leave the machine off: then do nothing at all, and
    // say so, as the caller's reboot did not happen.
    if (UPDTSetNextPowerOn() != 0) {
        return -1;
    }
    (void)VLIBCExec(kszPoweroffProgram);
    return 0;
}
