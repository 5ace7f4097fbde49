#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core.h"
#include "hook.h"
#include "progress.h"

int UPDTHookActionRun(int (*action)(void))
{
    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        UPDT_LOG("fork failed");
        return -1;
    }
    if (pid == 0) {
        // _exit: the parent's pending output and exit handlers are not the child's to run.
        _exit(action());
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // An action that crashed or was killed did not finish its work, and one whose end cannot be
    // learnt may not have: neither counts as success.
    if (waited != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
