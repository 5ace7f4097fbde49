#include <sys/stat.h>
#include <unistd.h>

#include "boot_partition_internal.h"
#include "core.h"

int VEXABootReplaceFile(const char *szSource, const std::string &target)
{
    struct stat attr {};
    if (lstat(target.c_str(), &attr) != 0 || !S_ISREG(attr.st_mode)) {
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
    return VLIBCFileCopyReplace(szSource, target.c_str(), &attr) == 0 ? 0 : -1;
}
