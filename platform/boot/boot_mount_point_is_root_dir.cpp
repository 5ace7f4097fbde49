#include "platform_internal.h"

int VEXABootMountPointIsRootDir(const char *szMountPoint)
{
    // Mount points such as "/tmp/bootmnt" lie where anyone may create names. What another user
    // planted there before our mkdir (a link to some other directory, a directory of his own, or
    // one he may still put names into) would send the boot partition, and everything written into
    // it, somewhere he chose.
    return VLIBCDirIsTrusted(szMountPoint) == 1 ? 1 : 0;
}
