// A program that starts a child through each spawning path of the core, for the proc tests: what a
// child keeps of the stop signals depends on how this process itself was started, which a test can
// only choose for a program it starts.
//
// proc_signals_probe MODE DIR: first does to the stop signals what a run does (blocks them, as its
// hold does, and ignores them, as it does while it waits for a shell; MODE "catch" catches them
// instead), then starts one child per path, each leaving its signal state in DIR/<path> as the
// SigBlk, SigIgn and SigCgt lines of /proc status. A posix_spawn child is left out with "catch":
// posix_spawn resets a caught signal and cannot ignore one. Exits 0 when every child was started.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "../support/signal_state.h"
#include "core.h"

extern char **environ;

namespace {

using signal_state::CopyOwnStatus;
using signal_state::WriteFileAtomically;

void OnStopSignal(int) {}

void WaitChild(pid_t pid)
{
    int st = 0;
    while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

bool WaitForFile(const std::string &path)
{
    for (int i = 0; i < 500; ++i) {
        if (access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A forked child of the caller's own code: the state it runs with.
bool ForkedChild(int32_t pid, const std::string &out)
{
    if (pid == 0) {
        CopyOwnStatus(out);
        _exit(0);
    }
    WaitChild(pid);
    return pid > 0;
}

bool Spawned(const std::string &out)
{
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return false;
    }
    char szCp[] = "/bin/cp", szStatus[] = "/proc/self/status";
    char *rgszArgv[] = {szCp, szStatus, const_cast<char *>(out.c_str()), nullptr};
    pid_t pid = -1;
    const bool fStarted = VLIBCProcSignalsDefaultSpawnAttr(&attr) == 0 &&
                          posix_spawn(&pid, szCp, nullptr, &attr, rgszArgv, environ) == 0;
    posix_spawnattr_destroy(&attr);
    if (fStarted) {
        WaitChild(pid);
    }
    return fStarted;
}

bool Popened(const std::string &out)
{
    FILE *fp = VLIBCProcPopen("/bin/cat", "r", "/proc/self/status", nullptr);
    if (!fp) {
        return false;
    }
    std::string text;
    char buf[256];
    while (VLIBCProcFgets(buf, sizeof buf, fp)) {
        text += buf;
    }
    VLIBCProcPclose(fp);
    WriteFileAtomically(out, text);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ignore|catch DIR\n", argv[0]);
        return 2;
    }
    const bool fCatch = std::strcmp(argv[1], "catch") == 0;
    const std::string dir = argv[2];
    signal_state::HoldStopSignals(fCatch ? OnStopSignal : SIG_IGN);

    char szCp[] = "/bin/cp", szStatus[] = "/proc/self/status";
    const std::string execvWait = dir + "/VLIBCProcExecvWait";
    char *rgszArgv[] = {szCp, szStatus, const_cast<char *>(execvWait.c_str()), nullptr};
    bool fAll = VLIBCProcExecl(szCp, 0, szStatus, (dir + "/VLIBCProcExecl").c_str(), nullptr) == 0;
    fAll = VLIBCExec(szCp, szStatus, (dir + "/VLIBCExec").c_str()) == 0 && fAll;
    fAll = VLIBCProcExecvWait(szCp, rgszArgv, 1) == 0 && fAll;
    fAll = Popened(dir + "/VLIBCProcPopen") && fAll;
    fAll = ForkedChild(VLIBCProcFork(0), dir + "/VLIBCProcFork") && fAll;
    fAll = ForkedChild(VLIBCProcForkCloseIO(), dir + "/VLIBCProcForkCloseIO") && fAll;
    if (VLIBCProcFork(VLIB_FORK_DETACH) == 0) {
        CopyOwnStatus(dir + "/VLIBCProcFork detached");
        _exit(0);
    }
    fAll = WaitForFile(dir + "/VLIBCProcFork detached") && fAll;
    if (!fCatch) {
        fAll = Spawned(dir + "/VLIBCProcSignalsDefaultSpawnAttr") && fAll;
    }
    // A device writer under the hold: all four ignored, whatever the start.
    fAll = VLIBCProcExecl(szCp, VLIB_FORK_IGNORE_STOP, szStatus, (dir + "/VLIBCProcExecl ignoring").c_str(),
                          nullptr) == 0 &&
           fAll;
    fAll = ForkedChild(VLIBCProcFork(VLIB_FORK_IGNORE_STOP), dir + "/VLIBCProcFork ignoring") && fAll;
    return fAll ? 0 : 1;
}
