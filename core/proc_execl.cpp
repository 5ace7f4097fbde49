/*
 * Runs a program with a null-terminated variadic argument list in a forked child and, unless
 * detached, waits and returns its exit status. The child builds argv with the path as argument 0,
 * then execs directly or as the file's owner; any failure there ends it with 255. A failed fork,
 * an abnormal end or a failed wait other than ECHILD gives -1 and a child error.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "core_internal.h"
#include "proc_sigchld.h"

namespace {
[[noreturn]] void RunProgram(const char *szPath, int32_t i32Flags, va_list ap)
{
    int cArgs = 0;
    va_list apCount;
    // The arguments are walked twice, so a copy is counted and the original is left for filling
    // argv.
    va_copy(apCount, ap);
    while (va_arg(apCount, const char *) != nullptr) {
        ++cArgs;
    }
    va_end(apCount);
    // Two extra slots: argument 0 and the terminating null, which calloc leaves zeroed.
    char **rgszArgv = static_cast<char **>(std::calloc(static_cast<size_t>(cArgs) + 2, sizeof(char *)));
    if (!rgszArgv) {
        _exit(255);
    }
    rgszArgv[0] = const_cast<char *>(szPath);
    for (int i = 1; i <= cArgs; ++i) {
        rgszArgv[i] = const_cast<char *>(va_arg(ap, const char *));
    }
    if (i32Flags & VLIB_FORK_RUN_AS_OWNER) {
        vlibc::ExecvAsOwner(szPath, rgszArgv);
    } else {
        execv(szPath, rgszArgv);
    }
    std::free(rgszArgv);
    _exit(255);
}

int32_t ExecV(const char *szPath, int32_t i32Flags, va_list ap)
{
    int32_t ret;
    {
        vlibc::SigchldWaitable sigchld;
        // The owner flag is acted on in RunProgram, so it is kept out of the fork flags.
        const int32_t pid = VLIBCProcFork(i32Flags & ~VLIB_FORK_RUN_AS_OWNER);
        if (pid == 0) {
            RunProgram(szPath, i32Flags, ap);
        }
        if (pid < 0) {
            ret = -1;
        } else if (i32Flags & VLIB_FORK_DETACH) {
            // pid is 1: the detached program itself is never waited for.
            ret = 0;
        } else {
            int iStatus = 0;
            if (vlibc::WaitPidRetry(pid, &iStatus) < 0) {
                // ECHILD means nothing was left to wait for, as when SIGCHLD is ignored; that
                // counts as success.
                ret = errno == ECHILD ? 0 : -1;
            } else if (!WIFEXITED(iStatus)) {
                ret = -1;
            } else {
                ret = WEXITSTATUS(iStatus);
            }
        }
    }
    if (ret == -1) {
        VLIBC_ERR(VLIB_ERR_CHILD);
    }
    return ret;
}
} // namespace

int32_t VLIBCProcExecl(const char *szPath, int32_t i32Flags, ...)
{
    va_list ap;
    va_start(ap, i32Flags);
    const int32_t ret = ExecV(szPath, i32Flags, ap);
    va_end(ap);
    return ret;
}

int32_t VLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4)
{
    // VLIBCProcExecl stops at the first NULL, so unused trailing arguments never reach the program.
    return VLIBCProcExecl(szPath, VLIB_FORK_FLAGS_DEFAULT, szArg1, szArg2, szArg3, szArg4,
                          static_cast<const char *>(nullptr));
}
