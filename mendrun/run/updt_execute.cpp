#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>

#include <cerrno>

#include "core.h"
#include "execute.h"

extern char **environ;

namespace {

// The C library's command runner, except that the shell starts with no signal blocked and the
// stop signals as the run's caller left them (VLIBCProcSignalsDefaultSpawnAttr): a run that holds
// them while it writes the flash must not pass the hold on. As that runner does, this process
// ignores SIGINT and SIGQUIT while the command runs, so that a Ctrl-C ends the command and the run
// learns of it as a failed step; the shell's attributes are taken before that, and that ignore is
// not the shell's. The wait status as that runner answers it: that of a shell that exited with 127
// when the shell could not be started, -1 when it could not be waited for (or its attributes not
// set).
int RunShell(const char *szCmd)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return -1;
    }
    if (VLIBCProcSignalsDefaultSpawnAttr(&attr) != 0) {
        posix_spawnattr_destroy(&attr);
        return -1;
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saInt {};
    struct sigaction saQuit {};
    sigaction(SIGINT, &ignore, &saInt);
    sigaction(SIGQUIT, &ignore, &saQuit);
    sigset_t chld, before;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &before);

    char szSh[] = "sh";
    char szC[] = "-c";
    char *rgszArgv[] = {szSh, szC, const_cast<char *>(szCmd), nullptr};
    int status = W_EXITCODE(127, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, rgszArgv, environ) == 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }
    posix_spawnattr_destroy(&attr);

    sigaction(SIGINT, &saInt, nullptr);
    sigaction(SIGQUIT, &saQuit, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return status;
}

} // namespace

int32_t UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) {
        return -1;
    }
    // Only the exit status counts: a shell that could not start (127, as a shell reports a
    // command it cannot run), that exited non-zero or that was ended by a signal (reported as
    // 128 + the signal, as the shell reports it) fails.
    const int status = RunShell(szCmd);
    int32_t ret;
    if (status == -1) {
        ret = -1;
    } else if (WIFEXITED(status)) {
        ret = WEXITSTATUS(status);
        if (ret == 0) {
            return 0;
        }
    } else if (WIFSIGNALED(status)) {
        ret = 128 + WTERMSIG(status);
    } else {
        ret = -1;
    }
    syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
           "UPDTExecute", __LINE__, szCmd, ret);
    return -1;
}
