#include <libgen.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "compat_report.h"
#include "ha/status.h"
#include "heap.h"
#include "progress.h"
#include "settings.h"

int UPDTCheckCompatibility()
{
    // On a cluster only the active node answers; the passive one leaves everything as it is.
    if (HAIsRunning() == 1 && HAIsRoleActive() != 1) {
        return 0;
    }

    UniqueText dup(strdup(gszUpdtProgramPath));
    if (!dup) {
        UPDT_LOG("Failed to strdup, err=%m");
        return kUPDTCompatStop;
    }
    // The texts sit beside the command, under the language the caller asked for.
    std::string textsPath;
    const bool fLanguageUsable = UPDTCompatTextsPath(dirname(dup.get()), gszUpdtLanguage, &textsPath) == 0;

    // A report left by an earlier run must never be read as this run's verdict.
    (void)unlink(kszUpdtReportFile);

    if (!fLanguageUsable) {
        UPDT_LOG("Refused language [%s]: not a plain directory name", gszUpdtLanguage);
        return kUPDTCompatStop;
    }
    if (VLIBCFileIsRegular(textsPath.c_str()) != 1) {
        UPDT_LOG("Failed to get strings! %s[0x%04X %s:%d]", textsPath.c_str(), VLIBCErrGet(),
                 UPDTCompatErrFile(), VLIBCErrGetLine());
        return kUPDTCompatStop;
    }

    for (int (*pfnCheck)(const char *) :
         {UPDTCompatCheckRelease, UPDTCompatCheckIscsiRoom, UPDTCompatCheckHaLdap, UPDTCompatCheckHaPackages,
          UPDTCompatCheckSystemDr}) {
        if (const int ret = pfnCheck(textsPath.c_str()); ret != 0) {
            return ret;
        }
    }
    return UPDTCompatCheckSoft(textsPath.c_str(), gszUpdtProgramPath);
}
