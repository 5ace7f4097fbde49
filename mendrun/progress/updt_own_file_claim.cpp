#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core.h"
#include "progress.h"

namespace {

// The file the run puts in place of a planted one: empty, the process's own, readable as a file
// made there by open(2) would be, and writable by nobody else. 1 when it took the name.
bool PutOwnFile(const char *szPath, mode_t mode)
{
    std::string name = std::string(szPath) + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The command runs in a single thread: the short change of the mask is seen by nobody.
    const mode_t mask = umask(022);
    umask(mask);
    bool ok = fchmod(fd, mode & ~mask & ~static_cast<mode_t>(S_IWGRP | S_IWOTH)) == 0;
    close(fd);
    // rename(2) replaces the name itself, whatever stands there, a link included (never followed),
    // and leaves no moment without a file at the name for another user to plant one in.
    ok = ok && rename(name.c_str(), szPath) == 0;
    if (!ok) {
        const int e = errno;
        (void)unlink(name.c_str());
        errno = e;
    }
    return ok;
}

} // namespace

int UpdtOwnFileClaim(const char *szPath, mode_t mode)
{
    if (szPath == nullptr) {
        return -1;
    }
    if (VLIBCFileDirWritableByOthers(szPath) != 1) {
        return 0;
    }
    struct stat st {};
    if (lstat(szPath, &st) != 0) {
        // Nothing there: the writer makes the file so that nothing planted meanwhile is taken.
        return 0;
    }
    if (VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) == 1) {
        return 0;
    }
    char szWhy[VLIBC_TRUST_REASON_SIZE];
    VLIBCFileStatReason(&st, VLIBC_TRUST_EFFECTIVE_USER, szWhy, sizeof szWhy);
    if (!PutOwnFile(szPath, mode)) {
        UPDT_LOG("%s is not a file of root's or the running user's that only its owner may write, with one "
                 "name (%s): not replaced, %m",
                 szPath, szWhy);
        return -1;
    }
    UPDT_LOG("%s was not a file of root's or the running user's that only its owner may write, with one "
             "name (%s): replaced by the update's own",
             szPath, szWhy);
    return 0;
}
