#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

namespace {

// A planted file is met on every call of a switch; one line a path, rule and kind of refusal says
// enough in a process. It names the rule the caller asked for and what of it the file fails; a null
// `st` is a status not read.
void LogRefusedOnce(const char *path, const struct stat *st, int32_t flags)
{
    static vlibc::PathsLogged logged;
    const char *szWhose = (flags & VLIBC_TRUST_EFFECTIVE_USER) != 0
                              ? "root's or the running user's that only its owner may write"
                              : "root's that only root may write";
    if (!logged.First(path, {flags, VLIBCFileStatRefusal(st, flags)})) {
        return;
    }
    char szWhy[VLIBC_TRUST_REASON_SIZE];
    VLIBCFileStatReason(st, flags, szWhy, sizeof szWhy);
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d %s is not a file of %s, with one name (%s): taken as absent",
                       __FILE_NAME__, __LINE__, path, szWhose, szWhy);
}

} // namespace

int32_t VLIBCFileDirWritableByOthers(const char *path)
{
    if (path == nullptr) {
        return 1;
    }
    struct stat st {};
    if (stat(VLIBCPathDirPart(path).c_str(), &st) != 0) {
        return 1;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != geteuid() ? 1 : 0;
}

int32_t VLIBCFileStatTrusted(const struct stat *st, int32_t flags)
{
    if (st == nullptr || !S_ISREG(st->st_mode) || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        st->st_nlink != 1) {
        return 0;
    }
    const bool owner =
        st->st_uid == 0 || ((flags & VLIBC_TRUST_EFFECTIVE_USER) != 0 && st->st_uid == geteuid());
    return owner ? 1 : 0;
}

int32_t VLIBCFileIsTrusted(const char *path, int32_t flags)
{
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    if (VLIBCFileStatTrusted(&st, flags) != 1) {
        LogRefusedOnce(path, &st, flags);
        return 0;
    }
    return 1;
}

int VLIBCFileOpenTrusted(const char *path, int32_t flags)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link at the name is refused by O_NOFOLLOW; it is a planted name like any other.
        if (errno == ELOOP) {
            struct stat st {};
            if (lstat(path, &st) == 0) {
                LogRefusedOnce(path, &st, flags);
            }
            errno = EPERM;
        }
        return -1;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (!known || VLIBCFileStatTrusted(&st, flags) != 1) {
        LogRefusedOnce(path, known ? &st : nullptr, flags);
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

int VLIBCFileOpenToBelieve(const char *path, int32_t flags)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return VLIBCFileDirWritableByOthers(path) == 1 ? VLIBCFileOpenTrusted(path, flags)
                                                   : open(path, O_RDONLY | O_CLOEXEC);
}
