#include <fcntl.h>
#include <sys/stat.h>

#include "progress.h"
#include "update_run.h"

int UpdtPatchProgramOwnedByRoot(const char *szPath)
{
    struct stat st = {};
    // The program itself, not what a link points to: a link could lead anywhere.
    if (lstat(szPath, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        UPDT_LOG("refuse to run %s: not a regular file owned by root and writable only by it", szPath);
        return 0;
    }
    return 1;
}
