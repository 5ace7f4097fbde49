#include <sys/stat.h>

#include "platform_internal.h"

int VEXABootMountPointIsRootDir(const char *szMountPoint)
{
    // Mount points such as "/tmp/bootmnt" lie where anyone may create names. What another user
    // planted there before our mkdir (a link to some other directory, or a directory of his own)
    // would send the boot partition, and everything written into it, somewhere he chose.
    struct stat st {};
    if (szMountPoint == nullptr || lstat(szMountPoint, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}
