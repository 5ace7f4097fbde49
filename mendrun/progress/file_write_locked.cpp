#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "progress.h"

namespace {

// The driver of an update reads the progress file under the same lock; a writer waits for it
// at most about 7 ms (20 pauses) and then drops its line rather than stall the update.
constexpr int kRetries = 20;
constexpr useconds_t kRetryPauseUs = 337;

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// The files live in /tmp, where anyone may plant a symbolic link or a FIFO under the name:
// never follow a link, never block on opening, and write only into a regular file.
int OpenRegular(const char *szPath)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = open(szPath, O_RDWR | kFlags);
    if (fd < 0) {
        fd = open(szPath, O_WRONLY | O_CREAT | kFlags, 0666);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
    Fd file{OpenRegular(szPath)};
    if (file.fd < 0) {
        return -1;
    }
    if (!LockExclusive(file.fd, bRetry)) {
        return -2;
    }
    const int ret = WriteAtStart(file.fd, szText) ? 0 : -3;
    flock(file.fd, LOCK_UN);
    return ret;
}
