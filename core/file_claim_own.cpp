#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core_internal.h"

namespace {

// What a file of the process's own must be, in the words of every line below.
#define CLAIM_RULE "a file of root's or the running user's that only its owner may write, with one name"

// The lines said once per path and reason.
enum ClaimLine : int32_t { kCannotMake, kDirectoryStays, kNotRemoved, kRemoved, kEveryTry };

// A name that cannot be taken is met again at every write of the file (a progress line at every
// step of a flash), and another user may put his file back at it as often as it is removed: each
// line is said once for the path and the kind of refusal (which line, what the planted name fails
// of the rule, the errors met), and a line with a new kind is said when it comes. The words are no
// key: the mode, owner and link count they name are the planter's to change at every planting.
vlibc::PathsLogged gRefused;

__attribute__((format(printf, 3, 4))) void LogOnce(const char *path, std::initializer_list<int32_t> reason,
                                                   const char *format, ...)
{
    if (!gRefused.First(path, reason)) {
        return;
    }
    va_list args;
    va_start(args, format);
    VLIBCVSyslogEscaped(LOG_ERR, format, args);
    va_end(args);
}

// Tries so often to take a name that another user keeps putting things at; each try either takes
// it or removes what stood there.
constexpr int kTries = 3;

// The one exclusive create that follows no link: the new file, or -1 with errno (EEXIST when a name
// stands there).
int CreateOwn(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

// Puts an empty file of the process's own at the name in one rename(2): it replaces the name
// itself, whatever stands there, a link included (never followed), and leaves no moment without a
// file at the name for another user to plant one in. False with errno when it cannot be made
// (no room for the private file) or cannot take the name (a directory stands there).
bool ReplaceByOwn(const char *path, mode_t mode)
{
    std::string name = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    close(fd);
    ok = ok && rename(name.c_str(), path) == 0;
    if (!ok) {
        const int err = errno;
        (void)unlink(name.c_str());
        errno = err;
    }
    return ok;
}

} // namespace

int32_t VLIBCFileClaimOwn(const char *path, mode_t mode)
{
    if (path == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (VLIBCFileDirWritableByOthers(path) != 1) {
        return 0;
    }
    // As a file made there by open(2) would be, but never one others may write: no reader would
    // believe it, nor a later claim take it for the process's own.
    mode = mode & ~vlibc::CurrentUmask() & ~static_cast<mode_t>(S_IWGRP | S_IWOTH) & 07777;
    for (int i = 0; i < kTries; ++i) {
        // The name free: the file is made here and now, so nothing planted between a look and the
        // writer's open is ever the one written.
        const int fd = CreateOwn(path, mode);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        if (errno != EEXIST) {
            const int err = errno;
            LogOnce(path, {kCannotMake, err}, "%s:%d %s cannot be made: %s", __FILE_NAME__, __LINE__, path,
                    std::strerror(err));
            VLIBC_ERR(VLIB_ERR_OPEN);
            return -1;
        }
        struct stat st {};
        if (lstat(path, &st) != 0) {
            continue; // gone again since the create: try that once more
        }
        if (VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) == 1) {
            return 0;
        }
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        VLIBCFileStatReason(&st, VLIBC_TRUST_EFFECTIVE_USER, szWhy, sizeof szWhy);
        const int32_t kinds = VLIBCFileStatRefusal(&st, VLIBC_TRUST_EFFECTIVE_USER);
        if (ReplaceByOwn(path, mode)) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d %s was not " CLAIM_RULE " (%s): replaced by the process's own",
                               __FILE_NAME__, __LINE__, path, szWhy);
            return 0;
        }
        // No replacement (a full /tmp has no inode for it): what fails the rule still goes, so the
        // name is free for the process's own file, or holds nothing, but never the planter's. Root
        // may remove it in sticky /tmp. A directory stays: its contents are not the process's to
        // remove, and no writer opens it.
        const int errReplace = errno;
        if (S_ISDIR(st.st_mode)) {
            LogOnce(path, {kDirectoryStays, kinds, errReplace},
                    "%s:%d %s is not " CLAIM_RULE " (%s): not replaced, %s", __FILE_NAME__, __LINE__, path,
                    szWhy, std::strerror(errReplace));
            VLIBC_ERR(VLIB_ERR_OPEN);
            return -1;
        }
        if (unlink(path) != 0 && errno != ENOENT) {
            const int errRemove = errno;
            LogOnce(path, {kNotRemoved, kinds, errReplace, errRemove},
                    "%s:%d %s is not " CLAIM_RULE " (%s): not replaced, %s; not removed, %s", __FILE_NAME__,
                    __LINE__, path, szWhy, std::strerror(errReplace), std::strerror(errRemove));
            VLIBC_ERR(VLIB_ERR_OPEN);
            return -1;
        }
        LogOnce(path, {kRemoved, kinds, errReplace},
                "%s:%d %s was not " CLAIM_RULE " (%s): not replaced, %s; removed", __FILE_NAME__, __LINE__,
                path, szWhy, std::strerror(errReplace));
    }
    LogOnce(path, {kEveryTry}, "%s:%d %s cannot be made: another name stands there at every try",
            __FILE_NAME__, __LINE__, path);
    VLIBC_ERR(VLIB_ERR_OPEN);
    return -1;
}
