#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "core_internal.h"

int VLIBCFileLockCheckDir()
{
    // A lock file another user could remove, replace or plant excludes nobody: the files are only
    // used in root's own real directory that only root may write. Its name without the final '/',
    // so a link standing there is seen as the link.
    static const std::string dir(VLIB_LOCK_DIR, sizeof VLIB_LOCK_DIR - 2);
    struct stat dirSt {};
    if (lstat(dir.c_str(), &dirSt) == 0 && VLIBCDirStatTrusted(&dirSt) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d %s is not a directory of root's that only root may write (%s)",
                           __FILE_NAME__, __LINE__, dir.c_str(),
                           VLIBCDirStatReason(&dirSt, szWhy, sizeof szWhy));
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    for (VLIBFileLockEntry *pRow = VLIBCFileLockTableGet(); pRow->u32Bit != 0; ++pRow) {
        struct stat st {};
        if (lstat(pRow->szPath, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        // A descriptor of its own: a held row keeps its stream even when its file was removed. No
        // symlink is followed and a FIFO in the way cannot block the call.
        int fd = open(pRow->szPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0444);
        if (fd < 0) {
            VLIBC_ERR(VLIB_ERR_OPEN);
            return -1;
        }
        if (fchmod(fd, 0444) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d fchmod failed, %m", __FILE_NAME__, __LINE__);
        }
        close(fd);
    }
    return 0;
}
