#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"
#include "update_run.h"

namespace {

// Starts "/bin/sh" with the script from an argument vector in the current (patch) directory and
// waits: the wait status, or -1 when the shell could not be started or waited for. The child comes
// from the core's fork, so under the hold it and whatever it starts ignore the stop signals (an
// ignore survives exec): the script writes the boot loader, and a shutdown's SIGTERM to every
// process must not cut it between two writes. A shell that cannot be executed says so through a
// pipe that its exec closes, so it still counts as not started.
int RunShell(const char *szScript, bool fGroup)
{
    int rgfd[2];
    if (pipe2(rgfd, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = VLIBCProcFork(0);
    if (pid == 0) {
        close(rgfd[0]);
        char szSh[] = "/bin/sh";
        char szG[] = "-g";
        char *rgszArgv[] = {szSh, const_cast<char *>(szScript), fGroup ? szG : nullptr, nullptr};
        execv(szSh, rgszArgv);
        const int e = errno;
        (void)!write(rgfd[1], &e, sizeof e);
        _exit(127);
    }
    close(rgfd[1]);
    if (pid < 0) {
        close(rgfd[0]);
        return -1;
    }
    int e = 0;
    ssize_t n;
    while ((n = read(rgfd[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(rgfd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return n > 0 ? -1 : status;
}

} // namespace

int32_t UpdtRunBootLoaderScript(UpdtStopSignalHold *pHold)
{
    constexpr char kszName[] = "uboot_do_upd.sh";
    constexpr char kszStep[] = "VEXARedBootUpdCheckAndApply";
    char szPath[512];
    std::snprintf(szPath, sizeof szPath, "%s/%s", gszUpdtPatchDir, kszName);
    if (access(szPath, F_OK) != 0) {
        UPDT_LOG("%s(%d): Skip bootloader update, no %s exists", kszStep, __LINE__, kszName);
        return 0;
    }
    char szCmd[64];
    std::snprintf(szCmd, sizeof szCmd, gfUpdtGroupUpdate ? "/bin/sh %s -g" : "/bin/sh %s", kszName);
    // An untrusted script counts as a shell that could not start; its own status is the script's
    // business and is not examined. It runs by its name in the patch directory, the current one.
    bool fStarted = UpdtPatchProgramOwnedByRoot(szPath) && UPDTPatchProgramTrusted(gszUpdtPatchDir, kszName);
    if (fStarted) {
        // The script may write the boot loader, the one partition whose tear the running system
        // cannot repair: the stop signals are held while it runs, and a stop that came meanwhile
        // ends the run as soon as it is done, before the run writes anything itself.
        pHold->Hold();
        fStarted = RunShell(kszName, gfUpdtGroupUpdate != 0) >= 0;
        pHold->Obey();
    }
    if (!fStarted) {
        UPDT_LOG("%s(%d):Execute %s Error", kszStep, __LINE__, szCmd);
        UPDT_LOG("fail to check if the uboot update is needed");
        return kUpdtErrInitPatch;
    }
    return 0;
}
