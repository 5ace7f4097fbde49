// The boot device lock and the mount of a boot partition. One System V semaphore, shared by all
// processes, keeps two of them from changing the boot partitions at once; SEM_UNDO on every
// operation gives a holder's count back when it ends without releasing. Where the device has the
// boot partitions, the kernel also counts the users through its install flag. A process gives back
// only the holds it took: the semaphore is open to every program of the system, and a release by
// one that holds nothing would let a second holder in beside the first.
#include "platform_internal.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The caller defines the argument of semctl.
union SemArg {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

// The holds this process took and has not given back. A child made by fork starts with none (the
// kernel does not hand the SEM_UNDO adjustments down either), so the count read in another process
// than the one that wrote it is 0.
struct Holds {
    pid_t pid = 0;
    int count = 0;
};
Holds g_holds;

int &HoldsOfThisProcess()
{
    const pid_t self = getpid();
    if (g_holds.pid != self) {
        g_holds.pid = self;
        g_holds.count = 0;
    }
    return g_holds.count;
}

// Moves semaphore 0 by `delta`, waiting while it cannot go below 0: true on success.
bool SemMove(int semId, short delta)
{
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;
    if (semop(semId, &op, 1) == -1) {
        VLIBCSyslogEscaped(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return false;
    }
    return true;
}

// Writes the one character to the kernel's install flag: one more ('1') or one fewer ('0') user
// of the boot device. False, logged with `szFailure`, when it cannot be opened or written.
bool InstallFlagWrite(char ch, const char *szFailure)
{
    VLIBFd fd(open(VEXA_PROC_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (!fd) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to open %s", __FILE_NAME__, __LINE__,
                           VEXA_PROC_INSTALL_FLAG);
        return false;
    }
    if (VLIBCProcWrite(fd.get(), &ch, 1) != 1) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): %s %s", __FILE_NAME__, __LINE__, szFailure,
                           VEXA_PROC_INSTALL_FLAG);
        return false;
    }
    return true;
}

// Takes the device and mounts it, or unmounts the mount point and gives the device back.
int BootMount(const char *szDevice, const char *szMountPoint, int fMount)
{
    if (fMount == 1) {
        // The mount is tried also when the lock was not taken.
        VEXABootLock();
        char szPath[4096];
        snprintf(szPath, sizeof szPath, "%s", szDevice);
        if (VEXABootFsMount(szPath, szMountPoint) != 0) {
            VEXABootUnlock();
            return -1;
        }
        return 0;
    }
    // The device is given back also when the unmount fails; the caller learns of it by -1.
    const int ret = umount(szMountPoint) == 0 ? 0 : -1;
    VEXABootUnlock();
    return ret;
}

} // namespace

int VEXABootPartitionExist()
{
    return 0;
}

int VEXABootSemGet(int *pSemId)
{
    if (pSemId == nullptr)
        return 0;
    int semId = semget(VEXA_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semId != -1) {
        SemArg arg{};
        arg.val = 1;
        if (semctl(semId, 0, SETVAL, arg) == -1)
            return 0;
    } else if (errno == EEXIST) {
        semId = semget(VEXA_BOOT_SEM_KEY, 1, 0666);
        if (semId == -1)
            return 0;
    } else {
        return 0;
    }
    *pSemId = semId;
    return 1;
}

int VEXABootSemSignal()
{
    int &holds = HoldsOfThisProcess();
    if (holds <= 0) {
        return 0;
    }
    int semId = -1;
    if (!VEXABootSemGet(&semId)) {
        VLIBCSyslogEscaped(LOG_ERR, "VEXABootSemGet fail\n");
        return 0;
    }
    if (!SemMove(semId, 1)) {
        return 0;
    }
    --holds;
    return 1;
}

int VEXABootLock()
{
    int semId = -1;
    if (!VEXABootSemGet(&semId)) {
        VLIBCSyslogEscaped(LOG_ERR, "VEXABootSemGet fail\n");
        VLIBCSyslogEscaped(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!SemMove(semId, -1)) {
        VLIBCSyslogEscaped(LOG_ERR, "Wait fail");
        return 0;
    }
    ++HoldsOfThisProcess();
    if (VEXABootPartitionExist() == 0)
        return 1;
    if (!InstallFlagWrite('1', "failed to inc refcnt on")) {
        VEXABootSemSignal();
        return 0;
    }
    return 1;
}

int VEXABootUnlock()
{
    int ret = 1;
    // The kernel's count first, then the semaphore: the reverse of taking.
    if (VEXABootPartitionExist() != 0 && !InstallFlagWrite('0', "failed to dec refcnt on"))
        ret = 0;
    if (!VEXABootSemSignal())
        VLIBCSyslogEscaped(LOG_ERR, "Signal fail");
    return ret;
}

int VEXABootFsMount(const char *szDevice, const char *szMountPoint)
{
    // Made so that only root may write it whatever the umask: the check below refuses any other.
    if (VLIBCProcExecl("/bin/mkdir", VLIB_FORK_FLAGS_DEFAULT, "-m", "0755", "-p", "--", szMountPoint,
                       nullptr) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to mkdir.", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (VEXABootMountPointIsRootDir(szMountPoint) != 1) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        VLIBCSyslogEscaped(
            LOG_ERR, "%s(%d): mount point %s is not a directory owned by root that only root may write (%s)",
            __FILE_NAME__, __LINE__, szMountPoint, VLIBCDirPathReason(szMountPoint, szWhy, sizeof szWhy));
        return -1;
    }
    if (mount(szDevice, szMountPoint, "ext2", MS_SILENT, nullptr) == 0)
        return 0;
    if (errno == EBUSY)
        return -1;
    if (mount(szDevice, szMountPoint, "vfat", MS_SILENT, nullptr) == 0)
        return 0;
    if (errno == EBUSY)
        return -1;
    VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__,
                       __LINE__, szDevice, szMountPoint, errno);
    return -1;
}

int VEXABootDeviceMount(const char *szDevice, int fMount)
{
    return BootMount(szDevice != nullptr ? szDevice : VEXA_BOOT_DEV_DEFAULT, VEXA_BOOT_MOUNT_POINT, fMount);
}

int VEXABootEfiMount(int fMount)
{
    return BootMount(VEXA_BOOT_EFI_DEV, VEXA_BOOT_EFI_MOUNT_POINT, fMount);
}

int VEXABootPartitionMount()
{
    return VEXABootDeviceMount(VEXA_BOOT_DEV_DEFAULT, 1);
}

int VEXABootPartitionUnmount()
{
    return VEXABootDeviceMount(VEXA_BOOT_DEV_DEFAULT, 0);
}
