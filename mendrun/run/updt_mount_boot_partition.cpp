#include <cerrno>
#include <cstring>

#include "core.h"
#include "platform.h"
#include "progress.h"
#include "update_run.h"

int UpdtMountBootPartition()
{
    constexpr char kszDev[] = "/dev/sda4";
    const char *const kszMount = VEXA_BOOT_MOUNT_POINT;
    // Made so that only root may write it whatever the umask: the check below refuses any other.
    const int32_t mkdirStatus =
        VLIBCProcExecl("/bin/mkdir", VLIB_FORK_FLAGS_DEFAULT, "-m", "0755", "-p", "--", kszMount, nullptr);
    if (mkdirStatus != 0 && errno != EEXIST) {
        UPDT_LOG("Fail to make directory [%s]", kszMount);
        return -1;
    }
    // Another user may have placed a link or a directory of his own at this name in /tmp before
    // the mkdir, or root's may be one others can write into: the partition, or the images copied
    // into it, would then land where he chose.
    if (VLIBCDirIsTrusted(kszMount) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("Mount point [%s] is not a directory owned by root that only root may write (%s)", kszMount,
                 VLIBCDirPathReason(kszMount, szWhy, sizeof szWhy));
        return -1;
    }
    // A failed query counts as "not mounted": the mount then tells.
    FS_INFO *pInfo = nullptr;
    (void)FSInfoGet(kszMount, &pInfo);
    int ret = 0;
    if (pInfo != nullptr && std::strcmp(pInfo->szDevice, kszDev) == 0) {
        UPDT_LOG("root [%s] is already mounted on [%s]", kszDev, kszMount);
    } else if (VLIBCExec("/bin/mount", "--", kszDev, kszMount) != 0) {
        UPDT_LOG("Fail to mount volume [%s] on [%s]", kszDev, kszMount);
        ret = -1;
    }
    FSInfoFree(pInfo);
    return ret;
}
