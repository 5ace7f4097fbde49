#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core_internal.h"

int32_t VLIBCProcAlive(int32_t pid)
{
    // kill(0) and kill(-n) would ask about a whole process group.
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}

int32_t VLIBCProcPidFileRead(const char *szPath)
{
    if (!szPath) {
        return -1;
    }
    // A pid file in a directory others can write names whatever process they choose: it is read
    // only when it is root's own, never through a link; anything else there counts as no file.
    FILE *fp = VLIBCFileStreamToBelieve(szPath, VLIBC_TRUST_ROOT);
    if (!fp) {
        return -1;
    }
    unsigned int uPid = 0;
    const int cRead = std::fscanf(fp, "%u\n", &uPid);
    std::fclose(fp);
    // "-5" reads as a huge unsigned number: anything that is not a positive pid is no pid at all,
    // never a process group.
    if (cRead != 1 || uPid > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(uPid);
}

int32_t VLIBCProcSignalByPidFile(const char *szPath, int32_t i32Signal)
{
    if (!szPath || i32Signal < 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const int32_t pid = VLIBCProcPidFileRead(szPath);
    if (pid <= 0) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    if (kill(pid, i32Signal) != 0) {
        VLIBC_ERR(VLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}

int32_t VLIBCProcAliveByPidFile(const char *szPath)
{
    return VLIBCProcSignalByPidFile(szPath, 0) == 0 ? 1 : 0;
}
