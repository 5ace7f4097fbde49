/*
 * Waits for a child, repeating waitpid whenever a signal interrupts it.
 */
#include <sys/wait.h>

#include <cerrno>

#include "core_internal.h"

pid_t vlibc::WaitPidRetry(pid_t pid, int *piStatus)
{
    pid_t ret;
    do {
        ret = waitpid(pid, piStatus, 0);
    } while (ret < 0 && errno == EINTR);
    return ret;
}
