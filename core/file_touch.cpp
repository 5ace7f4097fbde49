#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "core_internal.h"

int32_t VLIBCFileTouch(const char *path)
{
    if (path == nullptr) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // An existing regular file is left as it is: no truncation, no new time.
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        return 0;
    }
    // Markers live in /tmp, where anyone may plant a symlink or a FIFO under the name: never follow
    // a link, never wait for a FIFO's reader, never truncate, and accept only a regular file.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (regular) {
            return 0;
        }
        errno = EEXIST;
    }
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d file exist: %s, errno=%m", __FILE_NAME__, __LINE__, path);
    return -1;
}
