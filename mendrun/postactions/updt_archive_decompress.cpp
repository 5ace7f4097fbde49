#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core.h"
#include "post_actions.h"
#include "private_dir.h"
#include "progress.h"

namespace {

constexpr char kszXz[] = "/usr/bin/xz";

// The child: xz writes into a descriptor opened on a new file under the run's private directory
// beside the target, so neither the archive's path nor the volume's reaches a shell, and no name
// another user planted on a volume others may write is written into. The archive takes its name
// only once whole (the parent renames it into place).
[[noreturn]] void DecompressChild(const char *szSource, const char *szTarget, const char *szStaged)
{
    char szCmd[8300];
    std::snprintf(szCmd, sizeof szCmd, "%s -cd %s > %s", kszXz, szSource, szTarget);
    const int fd = open(szStaged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int32_t ret = -1;
    if (fd >= 0 && fchmod(fd, 0644) == 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO) {
        // Standard output stays the target (no null device for it); the rest as for any tool.
        ret = VLIBCProcExecl(kszXz, VLIB_FORK_FLAGS_KEEP_CWD & ~VLIB_FORK_NULL_STDIO, "-cd", "--", szSource,
                             nullptr);
    }
    if (ret != 0) {
        UPDT_LOG("UPDTExecute(%s) fail.", szCmd);
        _exit(1);
    }
    _exit(0);
}

// The whole archive's data on the disk, then its name: a power cut never leaves the name on a
// partial or empty archive.
bool PlaceStaged(const char *szStaged, const char *szTarget)
{
    const int fd = open(szStaged, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool fSynced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!fSynced || rename(szStaged, szTarget) != 0) {
        UPDT_LOG("fail to place %s [%m]", szTarget);
        return false;
    }
    return true;
}

// Waits up to a second for the child to end, and no longer than it takes to end: on its
// descriptor when the kernel gives one; on a kernel without pidfd_open (before 5.3) by looking
// every 10 ms whether it has ended, without reaping it, so that the run goes on within 10 ms of
// the end there too rather than at the next whole second.
void WaitAWhile(int pidfd, pid_t pid)
{
    if (pidfd >= 0) {
        struct pollfd pfd = {pidfd, POLLIN, 0};
        (void)poll(&pfd, 1, 1000);
        return;
    }
    constexpr int kcLooks = 100;
    constexpr useconds_t kusLook = 10000;
    for (int i = 0; i < kcLooks; ++i) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child to the waitpid of the caller's loop.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid) {
            return;
        }
        usleep(kusLook);
    }
}

} // namespace

int32_t UPDTArchiveDecompress(const char *szPatchDir, const char *szVolume, int64_t extractsizeKB)
{
    char szSource[4096];
    char szTarget[4096];
    UPDT_LOG("Decompress hda1.tgz to VexaUpgrade.tar");
    std::snprintf(szSource, sizeof szSource, "%s/hda1.tgz", szPatchDir);
    std::snprintf(szTarget, sizeof szTarget, "%s/%s", szVolume, kszUpdtVolTar);

    // Whatever stood at the target (an earlier archive, or a link or a file another user planted on
    // a volume others may write) goes first: its room is the new archive's.
    (void)unlink(szTarget);
    const UpdtPrivateDir stage(szVolume);
    if (!stage.Made()) {
        UPDT_LOG("fail to make a private directory on %s [%m]", szVolume);
        return -1;
    }
    char szStaged[8200];
    std::snprintf(szStaged, sizeof szStaged, "%s/%s", stage.Path().c_str(), kszUpdtVolTar);

    const pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        UPDT_LOG("VLIBCProcFork fail[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    if (pid == 0) {
        DecompressChild(szSource, szTarget, szStaged);
    }

    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int64_t cbTarget = 0;
    bool ok = false;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // A child ended by a signal did not finish the archive.
            ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        if (done < 0 && errno != EINTR) {
            // The child can no longer be followed: stop it rather than leave it writing.
            UPDT_LOG("failed to wait for the decompression, err=%m");
            kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
            break;
        }
        struct stat st {};
        if (lstat(szStaged, &st) == 0) {
            cbTarget = st.st_size;
        } else if (errno != ENOENT) {
            UPDT_LOG("failed to stat %s, err=%m", szStaged);
        }
        UPDTProgressSet('C', UPDTDecompressProgress(cbTarget, extractsizeKB));
        WaitAWhile(pidfd, pid);
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    return ok && PlaceStaged(szStaged, szTarget) ? 0 : -1;
}
