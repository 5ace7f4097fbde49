#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "core.h"
#include "execute.h"

namespace {

// The C library's command runner, except that the shell is started by the core's fork (no other
// flag): it starts with no signal blocked and the stop signals as the core gives them to every
// child, ignored while the run holds them (a shutdown must not cut the command the run waits
// for), else as the run's caller left them (a hold does not pass on). posix_spawn could not give
// the shell that ignore. As that runner does, this process ignores SIGINT and SIGQUIT while the
// command runs, so that a Ctrl-C ends the command and the run learns of it as a failed step; not
// one it holds blocked, though: an ignore would drop a held signal that came meanwhile, and the run
// would never obey it. The wait status as that runner answers it: that of a shell that exited with
// 127 when the shell could not be started, -1 when it could not be forked or waited for.
int RunShell(const char *szCmd)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const int rgiIgnored[] = {SIGINT, SIGQUIT};
    struct sigaction rgBefore[2]{};
    bool rgfSet[2] = {false, false};
    for (size_t i = 0; i < std::size(rgiIgnored); ++i) {
        if (sigismember(&blocked, rgiIgnored[i]) != 1) {
            rgfSet[i] = sigaction(rgiIgnored[i], &ignore, &rgBefore[i]) == 0;
        }
    }
    sigset_t chld, before;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &before);

    int status = -1;
    const pid_t pid = VLIBCProcFork(0);
    if (pid == 0) {
        char szSh[] = "sh";
        char szC[] = "-c";
        char *rgszArgv[] = {szSh, szC, const_cast<char *>(szCmd), nullptr};
        execv("/bin/sh", rgszArgv);
        _exit(127);
    }
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    }

    for (size_t i = 0; i < std::size(rgiIgnored); ++i) {
        if (rgfSet[i]) {
            sigaction(rgiIgnored[i], &rgBefore[i], nullptr);
        }
    }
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
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
                       "UPDTExecute", __LINE__, szCmd, ret);
    return -1;
}
