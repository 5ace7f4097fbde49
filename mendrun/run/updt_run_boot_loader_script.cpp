#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "progress.h"
#include "update_run.h"

extern char **environ;

namespace {

// Starts "/bin/sh" with the script from an argument vector in the current (patch) directory and
// waits: the wait status, or -1 when the shell could not be started or waited for.
int RunShell(const char *szScript, bool fGroup)
{
    char szSh[] = "/bin/sh";
    char szG[] = "-g";
    char *rgszArgv[] = {szSh, const_cast<char *>(szScript), fGroup ? szG : nullptr, nullptr};
    // The script starts with no signal blocked and the stop signals as the run's caller left
    // them (a hang-up ignored by nohup stays ignored), whatever this run ignores itself. It runs
    // before the run's first write, outside the hold; under a hold the attributes are refused (the
    // shell counts as not started) rather than a script started that a shutdown could cut.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return -1;
    }
    pid_t pid = -1;
    const bool fStarted = VLIBCProcSignalsDefaultSpawnAttr(&attr) == 0 &&
                          posix_spawn(&pid, szSh, nullptr, &attr, rgszArgv, environ) == 0;
    posix_spawnattr_destroy(&attr);
    if (!fStarted) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

} // namespace

int32_t UpdtRunBootLoaderScript()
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
    if (!UpdtPatchProgramOwnedByRoot(szPath) || !UPDTPatchProgramTrusted(gszUpdtPatchDir, kszName) ||
        RunShell(kszName, gfUpdtGroupUpdate != 0) < 0) {
        UPDT_LOG("%s(%d):Execute %s Error", kszStep, __LINE__, szCmd);
        UPDT_LOG("fail to check if the uboot update is needed");
        return kUpdtErrInitPatch;
    }
    return 0;
}
