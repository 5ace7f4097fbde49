#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "conf_internal.h"

namespace ha {

PrivateFile::PrivateFile(const char *szPath) : szPath_(szPath)
{
    // O_EXCL: a file someone else put there first is not taken over, and a link is never followed.
    const int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fFoundName_ = errno == EEXIST;
        return;
    }
    fCreated_ = true;
    // The umask may only have taken bits away, but 0600 is what the writers then keep.
    (void)fchmod(fd, 0600);
    close(fd);
}

PrivateFile::~PrivateFile()
{
    if (fCreated_) {
        unlink(szPath_);
    }
}

} // namespace ha
