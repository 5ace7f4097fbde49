#include <sys/stat.h>

#include <string>

#include "core.h"
#include "progress.h"
#include "update_run.h"

int UpdtPatchProgramOwnedByRoot(const char *szPath)
{
    // The program is checked here and run later by its path: where another user may rename names
    // on the way to it, what runs could be his.
    if (szPath != nullptr) {
        char szWhy[512];
        if (VLIBCDirPathRenamableByOthers(VLIBCPathDirPart(szPath).c_str(), szWhy, sizeof szWhy) == 1) {
            UPDT_LOG("refuse to run %s: %s", szPath, szWhy);
            return 0;
        }
    }
    struct stat st = {};
    // The program itself, not what a link points to: a link could lead anywhere.
    const bool found = szPath != nullptr && lstat(szPath, &st) == 0;
    bool trusted = found;
    if (trusted) {
        // A second name matters only where others may put names: there whoever made it keeps a
        // handle on the file. In a patch directory only root may write, a hard link made from
        // elsewhere changes nothing about the program, and refusing it would let any user stop
        // the update.
        if (VLIBCFileDirWritableByOthers(szPath) != 1) {
            st.st_nlink = 1;
        }
        trusted = VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) == 1;
    }
    if (!trusted) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("refuse to run %s: not a regular file owned by root and writable only by it (%s)", szPath,
                 found ? VLIBCFileStatReason(&st, VLIBC_TRUST_ROOT, szWhy, sizeof szWhy) : "it is not there");
        return 0;
    }
    return 1;
}
