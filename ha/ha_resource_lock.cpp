#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>

#include "ha_internal.h"

namespace {

struct LockRow {
    HA_RESOURCE_LOCK_TYPE type;
    const char *szPath;
};

constexpr LockRow kLockTable[] = {
    {HA_RESOURCE_LOCK_SPACE, "/tmp/ha/.ha.space.lock"},
    {HA_RESOURCE_LOCK_HDINFOSET, "/tmp/ha/.ha.hdinfoset.lock"},
    {HA_RESOURCE_LOCK_MDINFOSET, "/tmp/ha/.ha.mdinfoset.lock"},
    {HA_RESOURCE_LOCK_IFINFOSET, "/tmp/ha/.ha.ifinfoset.lock"},
    {HA_RESOURCE_LOCK_NODEINFOSET, "/tmp/ha/.ha.nodeinfoset.lock"},
    {HA_RESOURCE_LOCK_UPGRADE, "/tmp/ha/.ha.upgrade.lock"},
    {HA_RESOURCE_LOCK_VEXALOG_SEND, "/tmp/ha/.ha.vexalog.send.lock"},
    {HA_RESOURCE_LOCK_SPACE_CHECK_TASK, "/tmp/ha/.ha.space.check.task.lock"},
    {HA_RESOURCE_LOCK_LOAD_OVERVIEW, "/tmp/ha/.ha.load_overview.lock"},
    {HA_RESOURCE_LOCK_LOAD_SPACE, "/tmp/ha/.ha.load_space.lock"},
    {HA_RESOURCE_LOCK_CRM_OPERATION, "/tmp/ha/.ha.crm_operation.lock"},
    {HA_RESOURCE_LOCK_DISK_INFO, "/tmp/ha/.ha.disk_info.lock"},
    {HA_RESOURCE_LOCK_HB_OPERATION, "/tmp/ha/.ha.hb_operation.lock"},
    {HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF, "/tmp/ha/.ha.user_action_impact_conf.lock"},
};

// The lock file as an emptied read-write stream, or NULL (logged). "/tmp/ha/" lies in
// world-writable /tmp, where anyone could have made it first and would then decide what its names
// stand for: it counts only as a directory of root's that nobody else may write, not as a link to
// one (the shared check for directories in such places). Nor may a link planted at the lock file's
// name make root create or empty a file elsewhere: the name is opened without following links and
// must be a regular file with no other name before it is emptied. The descriptor is close-on-exec so
// a tool started while the lock is held cannot keep it alive after this process is gone.
FILE *OpenLockFile(const char *szPath)
{
    const VLIBFd dir{VLIBCDirOpenTrusted("/tmp/ha")};
    if (dir.get() < 0) {
        // Refused by the rule: not root's own, others may write it, a link, or not a directory.
        if (errno == EPERM || errno == ELOOP || errno == ENOTDIR) {
            char szWhy[VLIBC_TRUST_REASON_SIZE];
            HA_ERR("Refused /tmp/ha/: not a directory of root's that only root may write (%s)",
                   VLIBCDirPathReason("/tmp/ha", szWhy, sizeof szWhy));
        } else {
            HA_ERR("failed to fopen %s, errno=%m", szPath);
        }
        return nullptr;
    }
    struct stat st {};
    VLIBFd file{
        openat(dir.get(), std::strrchr(szPath, '/') + 1, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (file.get() < 0 || fstat(file.get(), &st) != 0) {
        HA_ERR("failed to fopen %s, errno=%m", szPath);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        HA_ERR("failed to fopen %s, errno=%m", szPath);
        return nullptr;
    }
    // Emptying a file with another name would empty that one too.
    if (st.st_nlink != 1) {
        HA_ERR("Refused %s: it has %lu names", szPath, static_cast<unsigned long>(st.st_nlink));
        return nullptr;
    }
    FILE *fp = nullptr;
    if (ftruncate(file.get(), 0) != 0 || (fp = fdopen(file.get(), "w+")) == nullptr) {
        HA_ERR("failed to fopen %s, errno=%m", szPath);
        return nullptr;
    }
    file.release(); // the stream owns it now
    return fp;
}

} // namespace

int HAResourceLockFind(HA_RESOURCE_LOCK_TYPE type)
{
    for (int i = 0; i < static_cast<int>(std::size(kLockTable)); ++i) {
        if (kLockTable[i].type == type) {
            return i;
        }
    }
    return -1;
}

int HAResourceLock(FILE **handle, HA_RESOURCE_LOCK_TYPE type, int retries)
{
    if (!handle) {
        HA_ERR("Error parameter");
        return -1;
    }
    const int iRow = HAResourceLockFind(type);
    if (iRow >= 0) {
        if (mkdir("/tmp/ha/", 0755) != 0 && errno != EEXIST) {
            HA_ERR("mkdir failed %s", std::strerror(errno));
        }
        *handle = OpenLockFile(kLockTable[iRow].szPath);
        if (*handle) {
            // Counted in 64 bits so that INT_MAX retries still ends.
            const int64_t cTries = static_cast<int64_t>(retries) + 1;
            for (int64_t cFailed = 0;;) {
                if (flock(fileno(*handle), LOCK_EX | LOCK_NB) == 0) {
                    return 0;
                }
                if (++cFailed == cTries) {
                    break;
                }
                sleep(1);
            }
        }
    } else {
        HA_ERR("Error file lock type : %d", static_cast<int>(type));
    }
    if (*handle) {
        fclose(*handle);
        *handle = nullptr;
    }
    return -1;
}

int HAResourceUnlock(FILE **handle)
{
    if (!handle || !*handle) {
        return -1;
    }
    if (flock(fileno(*handle), LOCK_UN) != 0) {
        HA_ERR("failed to unlock, errno=%m");
    }
    fclose(*handle);
    *handle = nullptr;
    return 0;
}
