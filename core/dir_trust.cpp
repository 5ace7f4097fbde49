/*
 * Judges a directory trusted when it is a real directory owned by root that neither group nor
 * others may write. The path check uses lstat, so a link never passes. The open check refuses
 * links with O_NOFOLLOW and judges the opened descriptor itself.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

int32_t VLIBCDirStatTrusted(const struct stat *st)
{
    return st != nullptr && S_ISDIR(st->st_mode) && st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0
               ? 1
               : 0;
}

int32_t VLIBCDirIsTrusted(const char *path)
{
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    return VLIBCDirStatTrusted(&st);
}

int VLIBCDirOpenTrusted(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || VLIBCDirStatTrusted(&st) != 1) {
        close(fd);
        // A status failure and a refusal both report EPERM.
        errno = EPERM;
        return -1;
    }
    return fd;
}
