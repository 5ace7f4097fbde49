/*
 * Runs the address agent with stop or start in a child process and waits for it. Returns 1 only
 * when the child exits normally with status 0, and 0 when the fork fails or the agent fails.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "crm_internal.h"

using namespace hacrm;

int32_t HACrmRunIPAgent(int32_t stopFlag)
{
    const pid_t pid = fork();
    if (pid < 0) {
        HA_ERR("Failed to fork process: %m");
        return 0;
    }
    if (pid == 0) {
        // Signal handling is reset to the defaults before the exec, so the agent does not start
        // with the caller's.
        VLIBCProcSignalsDefault();
        // The agent finds its helper scripts through OCF_ROOT and needs nothing else of ours.
        const char *const argv[] = {kIPaddr2, stopFlag ? "stop" : "start", nullptr};
        const char *const envp[] = {"OCF_ROOT=/var/packages/Twinhold/target/lib/ocf", nullptr};
        execve(kIPaddr2, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        // _exit skips the parent's atexit handlers and the stdio buffers copied into the child;
        // status 1 reads as failure in the parent.
        _exit(1);
    }
    int status = 0;
    pid_t waited;
    // waitpid is retried whenever a signal interrupts it.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
