/*
 * Compares two names by device and inode without following links, and flushes "/sbin", logging a
 * failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core.h"
#include "progress.h"
#include "reboot.h"

int UPDTRebootSameFile(const char *szA, const char *szB)
{
    struct stat a;
    struct stat b;
    // A missing name, or any failing lstat, gives 0.
    return lstat(szA, &a) == 0 && lstat(szB, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

int UPDTRebootFlushSbin()
{
    if (VLIBCDirFlush(kszSbinDir) != 0) {
        UPDT_LOG("failed to flush %s [%m].", kszSbinDir);
        return -1;
    }
    return 0;
}
