#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "boot_partition_internal.h"
#include "core.h"

int VEXABootReplaceFile(const char *szSource, const std::string &target)
{
    struct stat attr {};
    if (lstat(target.c_str(), &attr) == 0) {
        // A new regular file here would leave what the link or the other name leads to old.
        if (!S_ISREG(attr.st_mode) || attr.st_nlink != 1) {
            return -1;
        }
    } else if (errno != ENOENT) {
        return -1;
    } else {
        // What a copy to a new name makes: the run's file, the source's mode under the umask.
        if (stat(szSource, &attr) != 0) {
            return -1;
        }
        const mode_t mask = umask(0);
        umask(mask);
        attr.st_uid = geteuid();
        attr.st_gid = getegid();
        attr.st_mode &= ~mask;
    }
    // On a vfat partition the owner and mode are the mount's for every file: asking for them again
    // changes nothing there.
    const std::string tmp = VEXABootPrivateTemplate(target);
    return VLIBCFileCopyReplaceVia(szSource, target.c_str(), tmp.c_str(), &attr) == 0 ? 0 : -1;
}
