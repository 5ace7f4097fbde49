#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core.h"
#include "progress.h"

namespace {

// The driver of an update reads the progress file under the same lock; a writer waits for it
// at most about 7 ms (20 pauses) and then drops its line rather than stall the update.
constexpr int kRetries = 20;
constexpr useconds_t kRetryPauseUs = 337;

// A refused name (no regular file, or where others put names one that is still not the run's own)
// is met at every line of the run; one message a path and kind of refusal says enough.
void RefusedOnce(const char *szPath, const struct stat *st, bool shared)
{
    static VLIBCPathsLogged logged;
    if (!logged.First(szPath, {VLIBCFileStatRefusal(st, VLIBC_TRUST_EFFECTIVE_USER)})) {
        return;
    }
    char szWhy[VLIBC_TRUST_REASON_SIZE];
    const char *szReason = shared ? VLIBCFileStatReason(st, VLIBC_TRUST_EFFECTIVE_USER, szWhy, sizeof szWhy)
                           : st == nullptr ? "its status cannot be read"
                                           : "it is not a regular file";
    UPDT_LOG("refuse to write %s: not a regular file of root's or the running user's that only its owner "
             "may write, with one name (%s)",
             szPath, szReason);
}

// The files live in /tmp, where anyone may plant a symbolic link, a FIFO or a file of his own
// under the name: never follow a link, never block on opening, write only into a regular file, and
// there only into the command's own one (its user's, no group or other write bit, one name). The
// name is the update's: the claim makes the run's own file when the name is free and replaces
// whatever else stands there, and nobody else may then remove or replace it in sticky /tmp. A file
// of the run's own is written in place as ever. Elsewhere a missing file is created here (O_EXCL).
int OpenRegular(const char *szPath)
{
    const bool shared = VLIBCFileDirWritableByOthers(szPath) == 1;
    if (shared && VLIBCFileClaimOwn(szPath, 0644) != 0) {
        return -1;
    }
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(szPath, O_RDWR | kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | kFlags, 0644);
        if (fd < 0 && errno == EEXIST) {
            fd = open(szPath, O_RDWR | kFlags);
        }
    }
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode) ||
        (shared && VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) != 1)) {
        RefusedOnce(szPath, known ? &st : nullptr, shared);
        close(fd);
        return -1;
    }
    return fd;
}

bool LockExclusive(int fd, int bRetry)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (!bRetry) {
        return false;
    }
    for (int i = 0; i < kRetries; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        usleep(kRetryPauseUs);
    }
    return false;
}

// Plain write(2) at offset 0: the text is in the file before the lock is released, so a reader
// holding the lock never sees half a line.
bool WriteAtStart(int fd, const char *szText)
{
    const size_t cbText = std::strlen(szText);
    size_t cbDone = 0;
    while (cbDone < cbText) {
        ssize_t cb = pwrite(fd, szText + cbDone, cbText - cbDone, static_cast<off_t>(cbDone));
        if (cb < 0 && errno == EINTR) {
            continue;
        }
        if (cb <= 0) {
            return false;
        }
        cbDone += static_cast<size_t>(cb);
    }
    return true;
}

} // namespace

int UPDTFileWriteLocked(const char *szPath, const char *szText, int bRetry)
{
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    VLIBFd file{OpenRegular(szPath)};
    if (file.get() < 0) {
        return -1;
    }
    if (!LockExclusive(file.get(), bRetry)) {
        return -2;
    }
    const int ret = WriteAtStart(file.get(), szText) ? 0 : -3;
    flock(file.get(), LOCK_UN);
    return ret;
}
