/*
 * Lets a small update go on only when the patch's VERSION file holds a "unique" value equal,
 * ignoring case, to the running system's, over at most kUPDTUniqueMax characters; 0 on a match, -1
 * on a mismatch or any failure to read either side.
 */
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "core.h"
#include "progress.h"
#include "update_run.h"

int UpdtSmallUpdateCheck()
{
    SYS_VERSION_INFO sys = {};
    int32_t err = 0;
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        return -1;
    }
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, "VERSION");
    struct stat st = {};
    // A regular file its owner may read, and not empty.
    if (stat(szPath, &st) != 0 || (st.st_mode & 0xF100) != 0x8100 || st.st_size == 0) {
        UPDT_LOG("the file [%s] is not exist", szPath);
        return -1;
    }
    char szUnique[kUPDTUniqueMax + 1] = {};
    if (VLIBCFileGetKeyValue(szPath, "unique", szUnique, sizeof szUnique, 0) < 1) {
        UPDT_LOG("Fail to Read Patch Unique");
        return -1;
    }
    // szUnique is zero-filled with room for kUPDTUniqueMax characters and a terminator, so its
    // side of the bounded compare is always terminated.
    if (strncasecmp(sys.unique, szUnique, kUPDTUniqueMax) != 0) {
        UPDT_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, szUnique);
        return -1;
    }
    return 0;
}
