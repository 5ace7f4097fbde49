#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_internal.h"

namespace {
void CloseFromThree()
{
    // The open-file limit can be a million: one system call where the kernel has it.
    if (close_range(3, ~0u, 0) == 0) {
        return;
    }
    const long cMax = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < cMax; ++fd) {
        close(static_cast<int>(fd));
    }
}

void KeepOnlyPath()
{
    const char *szPath = getenv("PATH");
    if (!szPath) {
        clearenv();
        return;
    }
    std::string strPath(szPath);
    clearenv();
    setenv("PATH", strPath.c_str(), 1);
}

// The child's steps, in their fixed order whatever the bit values.
void PrepareChild(int32_t i32Flags)
{
    // The ignore asked for is chosen with the other actions, before the mask opens.
    vlibc::ChildStopSignals((i32Flags & VLIB_FORK_IGNORE_STOP) != 0);
    if (i32Flags & VLIB_FORK_NICE_0) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (i32Flags & VLIB_FORK_ENV_PATH) {
        KeepOnlyPath();
    }
    if (i32Flags & (VLIB_FORK_CLOSE_LOCKS | VLIB_FORK_CLOSE_FDS)) {
        VLIBCFileLockTableClose();
    }
    if (i32Flags & VLIB_FORK_NULL_STDIO) {
        vlibc::StdioToDevNull();
    }
    if (i32Flags & VLIB_FORK_CLOSE_FDS) {
        CloseFromThree();
    }
    if (i32Flags & VLIB_FORK_DETACH) {
        pid_t pid = fork();
        if (pid < 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", __FILE_NAME__, __LINE__,
                               errno);
            _exit(255);
        }
        if (pid > 0) {
            _exit(0);
        }
        usleep(1);
    }
    if (i32Flags & VLIB_FORK_SETSID) {
        setsid();
    }
    if (i32Flags & VLIB_FORK_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // The program runs in the directory it inherited.
        }
    }
}
} // namespace

int32_t VLIBCProcFork(int32_t i32Flags)
{
    // Pending output would otherwise be written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_ERR(VLIB_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        PrepareChild(i32Flags);
        return 0;
    }
    if (!(i32Flags & VLIB_FORK_DETACH)) {
        return pid;
    }
    // Only the intermediate process is waited for; it exits 0 once the grandchild exists. A start
    // counts as good only on that normal exit (or when SIGCHLD is ignored and nothing can be seen).
    int iStatus = 0;
    if (vlibc::WaitPidRetry(pid, &iStatus) < 0) {
        return errno == ECHILD ? 1 : -1;
    }
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 1 : -1;
}
