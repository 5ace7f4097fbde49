#include "core.h"
#include "execute.h"
#include "settings.h"

int32_t UPDTUnmount(const char *szMountPoint)
{
    if (szMountPoint == nullptr) {
        return 255;
    }
    // During a network installation nothing else holds the disk's mounts, so the unmount is
    // forced; on a running system everything below the mount point goes with it.
    const int32_t ret =
        VLIBCExec("/bin/umount", gfUpdtNetInstall != 0 ? "-f" : "-R", "--", szMountPoint, nullptr);
    return ret < 0 ? 255 : ret;
}
