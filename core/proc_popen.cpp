/*
 * Starts a program on one end of a pipe and gives the caller a stdio stream on the other, with an
 * argument vector and no shell. Each stream is recorded with the child's pid in a global list that
 * VLIBCProcPclose searches to close the stream and wait for the child. The mode string picks
 * reading or writing, which child streams join the pipe, whether the caller's end stays
 * close-on-exec and whether the program runs as its file's owner.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "core_internal.h"

namespace {
// Newest first; guarded by the popen list lock.
VLIBProcPopenEntry *g_pList = nullptr;

// Parsed mode letters; the defaults give a reader of standard output only, with the caller's end
// made inheritable.
struct Mode {
    bool fRead = false;
    bool fWrite = false;
    bool fOutToPipe = true;    // "r": the program's standard output goes into the pipe
    bool fErrToPipe = false;   // "r": the program's standard error goes into the pipe
    bool fKeepCloexec = false; // "e"
    bool fAsOwner = false;     // "p"
};

// Letters may repeat and combine, an unknown letter fails, and exactly one of r and w must appear;
// "rE" sends only standard error into the pipe.
bool ParseMode(const char *szMode, Mode &mode)
{
    for (const char *p = szMode; *p; ++p) {
        switch (*p) {
        case 'r':
            mode.fRead = true;
            break;
        case 'w':
            mode.fWrite = true;
            break;
        case 'B':
            mode.fOutToPipe = true;
            mode.fErrToPipe = true;
            break;
        case 'E':
            mode.fOutToPipe = false;
            mode.fErrToPipe = true;
            break;
        case 'e':
            mode.fKeepCloexec = true;
            break;
        case 'p':
            mode.fAsOwner = true;
            break;
        default:
            return false;
        }
    }
    return mode.fRead != mode.fWrite;
}

void ClearCloexec(int fd)
{
    if (fcntl(fd, F_SETFD, 0) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d fcntl failed, %m", __FILE_NAME__, __LINE__);
    }
}

// Puts the child's end of the pipe on descriptor fdTarget; when it already is that descriptor it
// only has to survive the exec.
void PipeOnto(int fdPipe, int fdTarget)
{
    if (fdPipe == fdTarget) {
        ClearCloexec(fdPipe);
    } else {
        dup2(fdPipe, fdTarget);
    }
}

[[noreturn]] void RunChild(const char *szPath, char *const rgszArgv[], const Mode &mode, int fdChild)
{
    VLIBCProcSignalsDefault();
    if (mode.fRead) {
        if (mode.fOutToPipe) {
            PipeOnto(fdChild, 1);
        }
        if (mode.fErrToPipe) {
            PipeOnto(fdChild, 2);
        }
    } else {
        PipeOnto(fdChild, 0);
    }
    // Streams not joined to the pipe are pointed at /dev/null; if it cannot be opened they stay as
    // inherited.
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull >= 0) {
        if (mode.fWrite) {
            dup2(fdNull, 1);
            dup2(fdNull, 2);
        } else {
            dup2(fdNull, 0);
            if (!mode.fOutToPipe) {
                dup2(fdNull, 1);
            }
            if (!mode.fErrToPipe) {
                dup2(fdNull, 2);
            }
        }
        // fdNull may itself be 0, 1 or 2 when those were closed, and then it is a stream just set
        // up, so it stays open.
        if (fdNull > 2) {
            close(fdNull);
        }
    }
    // Other command streams must not stay open in this program: a writer's program would never see
    // the end of its input. The child has one thread, so the list is read without the lock.
    for (VLIBProcPopenEntry *p = g_pList; p; p = p->pNext) {
        int fd = fileno(p->fp);
        if (fd > 2) {
            close(fd);
        }
    }
    if (mode.fAsOwner) {
        vlibc::ExecvAsOwner(szPath, rgszArgv);
    } else {
        execv(szPath, rgszArgv);
    }
    // Reached only when the exec fails; _exit keeps stdio buffers copied from the parent from
    // being flushed twice.
    _exit(127);
}
} // namespace

FILE *VLIBCProcPopenArgv(const char *szPath, const char *szMode, char *const rgszArgv[])
{
    Mode mode;
    if (!szPath || !szMode || !rgszArgv || !ParseMode(szMode, mode)) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    int rgfd[2];
    // Both ends start close-on-exec, so neither reaches other programs; the child's end survives
    // only through PipeOnto's dup2 or flag clearing.
    if (pipe2(rgfd, O_CLOEXEC) != 0) {
        VLIBC_ERR(VLIB_ERR_SYSCALL);
        return nullptr;
    }
    const int fdCaller = mode.fRead ? rgfd[0] : rgfd[1];
    const int fdChild = mode.fRead ? rgfd[1] : rgfd[0];
    auto *pEntry = static_cast<VLIBProcPopenEntry *>(std::calloc(1, sizeof(VLIBProcPopenEntry)));
    if (!pEntry) {
        close(rgfd[0]);
        close(rgfd[1]);
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    // Held across fork so no thread is changing the list when the child gets its copy.
    VLIBCProcPopenListLock();
    const pid_t pid = fork();
    if (pid == 0) {
        RunChild(szPath, rgszArgv, mode, fdChild);
    }
    pEntry->pid = pid;
    VLIBCProcPopenListUnlock();

    // The parent's copy of the child end must close, or a reader would never see end of file after
    // the program exits.
    close(fdChild);
    if (pid < 0) {
        close(fdCaller);
        std::free(pEntry);
        VLIBC_ERR(VLIB_ERR_FORK);
        return nullptr;
    }
    if (!mode.fKeepCloexec) {
        ClearCloexec(fdCaller);
    }
    FILE *fp = fdopen(fdCaller, mode.fRead ? "r" : "w");
    if (!fp) {
        // With its end of the pipe closed the program sees end of input or a broken pipe and ends;
        // it is reaped here rather than left behind.
        close(fdCaller);
        int iStatus;
        vlibc::WaitPidRetry(pid, &iStatus);
        std::free(pEntry);
        VLIBC_ERR(VLIB_ERR_OPEN);
        return nullptr;
    }
    pEntry->fp = fp;
    VLIBCProcPopenListLock();
    pEntry->pNext = g_pList;
    g_pList = pEntry;
    VLIBCProcPopenListUnlock();
    return fp;
}

FILE *VLIBCProcPopen(const char *szPath, const char *szMode, ...)
{
    if (!szPath || !szMode) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    va_list ap;
    va_start(ap, szMode);
    int cArgs = 0;
    va_list apCount;
    va_copy(apCount, ap);
    while (va_arg(apCount, const char *) != nullptr) {
        ++cArgs;
    }
    va_end(apCount);
    char **rgszArgv = static_cast<char **>(std::calloc(static_cast<size_t>(cArgs) + 2, sizeof(char *)));
    if (!rgszArgv) {
        va_end(ap);
        VLIBC_ERR(VLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    rgszArgv[0] = const_cast<char *>(szPath);
    for (int i = 1; i <= cArgs; ++i) {
        rgszArgv[i] = const_cast<char *>(va_arg(ap, const char *));
    }
    va_end(ap);
    FILE *fp = VLIBCProcPopenArgv(szPath, szMode, rgszArgv);
    // argv can go now: the child already has its own copy of memory.
    std::free(rgszArgv);
    return fp;
}

int32_t VLIBCProcPclose(FILE *fp)
{
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    pid_t pid = -1;
    VLIBCProcPopenListLock();
    // A pointer to the link lets an entry be unlinked from the head or the middle alike.
    for (VLIBProcPopenEntry **ppLink = &g_pList; *ppLink; ppLink = &(*ppLink)->pNext) {
        VLIBProcPopenEntry *pEntry = *ppLink;
        if (pEntry->fp == fp) {
            // Closing before the wait gives a program reading its input end of file, so it can
            // exit.
            std::fclose(fp);
            *ppLink = pEntry->pNext;
            pid = pEntry->pid;
            std::free(pEntry);
            break;
        }
    }
    VLIBCProcPopenListUnlock();
    // pid stays -1 for a stream not opened here, and such a stream is left unclosed.
    if (pid < 0) {
        VLIBC_ERR(VLIB_ERR_NOT_POPEN_STREAM);
        return -1;
    }
    int iStatus = 0;
    if (vlibc::WaitPidRetry(pid, &iStatus) < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        VLIBC_ERR(VLIB_ERR_NOT_POPEN_STREAM);
        return -1;
    }
    // The raw wait status is returned, to be decoded with the WIF macros.
    return iStatus;
}
