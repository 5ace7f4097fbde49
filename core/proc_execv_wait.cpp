#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core_internal.h"
#include "proc_sigchld.h"

int32_t VLIBCProcExecvWait(const char *szPath, char *const rgszArgv[], int32_t fWait)
{
    // A NULL vector would start the program with no argument 0 at all.
    if (!szPath || !rgszArgv) {
        return -1;
    }
    vlibc::SigchldWaitable sigchld;
    // No other flag: the program keeps the caller's environment, directory, session, lock files and
    // descriptors.
    const int32_t pid = VLIBCProcFork(fWait ? 0 : VLIB_FORK_DETACH);
    if (pid == 0) {
        vlibc::StdioToDevNull();
        execv(szPath, rgszArgv);
        // A program that could not be started must look to a waiting caller like one ended by a
        // signal, and nothing of the caller's code may run here.
        raise(SIGKILL);
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    if (!fWait) {
        return 0;
    }
    int iStatus = 0;
    if (vlibc::WaitPidRetry(pid, &iStatus) < 0 || !WIFEXITED(iStatus)) {
        return -1;
    }
    return WEXITSTATUS(iStatus);
}
