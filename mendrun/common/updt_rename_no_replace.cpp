/*
 * Renames szFrom to szTo only when szTo does not exist, failing with EEXIST otherwise; where
 * renameat2 rejects RENAME_NOREPLACE (ENOSYS, EINVAL), an lstat check precedes a plain rename.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "fresh_name.h"

bool UPDTRenameNoReplace(const char *szFrom, const char *szTo)
{
    if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != ENOSYS && errno != EINVAL) {
        return false;
    }
    struct stat st {};
    if (lstat(szTo, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(szFrom, szTo) == 0;
}
