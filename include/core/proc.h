// Process spawning and command output.
//
// Programs are started from argument vectors without a shell and without a PATH search: the path
// names the program file and is also its argument 0. Every child starts with no signal blocked and
// each stop signal as the command's caller left it to this process: ignored when this process was
// started with it ignored, else at its default action; while this process holds the stop signals
// (VLIBCProcStopSignalsHold), with all of them ignored. What else it inherits is decided by the
// VLIBProcForkFlags bits alone.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Bits of VLIBCProcFork (and VLIBCProcExecl). In the child the steps run in this order: the stop
// signals (always, VLIBCProcSignalsDefault, with 0x200 all of them ignored), then as the bits say:
// priority, environment, named-lock files, standard streams, descriptors from 3, detach, setsid,
// working directory.
enum VLIBProcForkFlags : int32_t {
    VLIB_FORK_NULL_STDIO = 0x01,    // "/dev/null" on descriptors 0, 1 and 2
    VLIB_FORK_CLOSE_LOCKS = 0x02,   // the calling thread's named-lock files closed
    VLIB_FORK_CLOSE_FDS = 0x04,     // as 0x02, and every descriptor from 3 up closed
    VLIB_FORK_ENV_PATH = 0x08,      // environment reduced to PATH (empty without PATH)
    VLIB_FORK_CHDIR_ROOT = 0x10,    // working directory "/"
    VLIB_FORK_SETSID = 0x20,        // own session and process group
    VLIB_FORK_DETACH = 0x40,        // the child code runs in a grandchild the caller never waits for
    VLIB_FORK_NICE_0 = 0x80,        // scheduling priority (nice value) 0
    VLIB_FORK_RUN_AS_OWNER = 0x100, // VLIBCProcExecl only: run as the owner of the program file
    VLIB_FORK_IGNORE_STOP = 0x200,  // the stop signals ignored (an ignore survives exec), also
                                    // outside a hold: for a child that writes a device, which a
                                    // shutdown's SIGTERM to every process must never cut
};

// The signals by which a program is asked to stop: a terminal's interrupt and quit, a hang-up, a
// shutdown's terminate. One list for the spawning functions and for whoever holds them.
inline constexpr int VLIBC_STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The flag set of VLIBCExec and most callers, and the same without the change of directory (for
// programs that name files relative to the caller's working directory).
constexpr int32_t VLIB_FORK_FLAGS_DEFAULT = 0xBB;
constexpr int32_t VLIB_FORK_FLAGS_KEEP_CWD = 0xAB;

// One stream opened by VLIBCProcPopen, in the process-wide list (newest first).
struct VLIBProcPopenEntry {
    FILE *fp;
    int32_t pid;
    VLIBProcPopenEntry *pNext;
};

// Forks and prepares the child as the flags say. Parent: the child's pid; with 0x40, 1 when the
// detached start succeeded (the intermediate process exited normally with 0) and -1 otherwise; -1
// with 0x9700 when the fork fails. Child (the grandchild with 0x40): 0.
int32_t VLIBCProcFork(int32_t i32Flags);

// The hold's switch. A caller that holds the stop signals (blocks them until what it writes is
// whole again) turns it on for as long as it holds them: meanwhile every child that any spawning
// function here starts ignores all of them, whatever its purpose, so a shutdown's SIGTERM to every
// process cuts none of the programs the caller waits for. Off again, children start as the
// caller of this process left the signals. A plain flag: the caller's one thread sets it.
void VLIBCProcStopSignalsHold(int32_t fHold);
// 1 while the switch is on, else 0.
int32_t VLIBCProcStopSignalsHeld();

// In a new child, before anything else: each stop signal's action chosen, then no signal blocked.
// While the hold's switch is on, all of them ignored; else each ignored when this process was
// started with it ignored (recorded before main: nohup, a script's background job) and at its
// default action otherwise, whatever the parent held, ignored or caught since. The action is set
// while the parent's mask still blocks: a stop signal that reached the child since its fork meets
// it, and one ignored so is dropped. Every child of the spawning functions here starts this way; a
// caller that forks by itself does the same.
void VLIBCProcSignalsDefault();

// The same for a program started with posix_spawn: adds the empty signal mask and the default
// action of each stop signal not ignored at start to the attributes (which the caller initialised
// and destroys). One ignored at start keeps the caller's action, as posix_spawn cannot set an
// ignore: still ignored unless the caller has caught or reset it since. 0, or -1 when they cannot
// be set, and -1 while the hold's switch is on: posix_spawn cannot give the child the ignore the
// hold asks for, so a child that may start under a hold is started with the fork functions.
int32_t VLIBCProcSignalsDefaultSpawnAttr(posix_spawnattr_t *pAttr);

// A plain fork whose child has "/dev/null" on its standard streams: the child's pid, 0 in the child,
// -1 on failure (logged, nothing recorded). Output streams are not flushed first, so a child that runs
// code of its own (rather than exec) must end with _exit, never exit: exit would write the parent's
// pending output a second time.
int32_t VLIBCProcForkCloseIO();

// Runs szPath with the arguments up to the NULL (the vector {szPath, arguments..., NULL}) in a child
// prepared by i32Flags (0x100: as the owner of the file) and waits for it: the exit code (255 when it
// cannot be executed), 0 when there is no child to wait for (SIGCHLD ignored) or with 0x40 after a
// good detached start, or -1 with 0x2A00 when the fork or the wait fails or the program ends by a
// signal.
int32_t VLIBCProcExecl(const char *szPath, int32_t i32Flags, ...) __attribute__((sentinel));

// VLIBCProcExecl(szPath, 0xBB, arguments..., NULL) with at most four arguments: the list ends at the
// first NULL among them.
int32_t VLIBCExec(const char *szPath, const char *szArg1 = nullptr, const char *szArg2 = nullptr,
                  const char *szArg3 = nullptr, const char *szArg4 = nullptr);

// Runs szPath with the caller's own vector (argument 0 and the closing NULL included) with "/dev/null"
// on its standard streams. fWait non-zero: waits and returns the exit code, or -1 (also when the
// program could not be started, ended by a signal or there was no child to wait for). fWait 0:
// starts it detached and returns 0, or -1.
int32_t VLIBCProcExecvWait(const char *szPath, char *const rgszArgv[], int32_t fWait);

// A stream connected to the program szPath run with the vector rgszArgv, or NULL with a code. Mode
// letters: "r" read its output or "w" write its input (exactly one), "B" with "r" both output and
// error into the pipe, "E" with "r" only its error (the later of B and E decides), "e" keep the
// caller's end close-on-exec (without it later programs inherit the descriptor), "p" run as the owner
// of the file. Close the stream only with VLIBCProcPclose.
FILE *VLIBCProcPopenArgv(const char *szPath, const char *szMode, char *const rgszArgv[]);
FILE *VLIBCProcPopen(const char *szPath, const char *szMode, ...) __attribute__((sentinel));

// Closes a stream of VLIBCProcPopen and waits for its program: the whole wait status, 0 when there is
// no child to wait for, or -1 (0x0D00 for NULL, 0xE300 for a stream not opened by VLIBCProcPopen,
// which is left open, or a failed wait).
int32_t VLIBCProcPclose(FILE *fp);

// The process-wide lock of the popen list (a spin lock).
void VLIBCProcPopenListLock();
void VLIBCProcPopenListUnlock();

// Registers VLIBCProcPopenListUnlock as a fork child handler. A static constructor: it runs before
// main in every program linked with the core library; nobody calls it.
extern "C" void VLIBCProcPopenAtforkInit();

// fgets, read and write retried up to three times on EINTR. Bad arguments record 0x0D00. errno is
// back at its value from before the call on every path, so it does not tell the cause of a failure.
char *VLIBCProcFgets(char *szBuf, int32_t cbBuf, FILE *fp);
ssize_t VLIBCProcRead(int32_t fd, void *pBuf, size_t cbBuf);
ssize_t VLIBCProcWrite(int32_t fd, const void *pBuf, size_t cbBuf);

// 1 when a process with this pid exists (also one of another user), else 0; 0 for a pid of 0 or
// below, which would name a process group.
int32_t VLIBCProcAlive(int32_t pid);

// The process id in the file ("%u"), 0 when it holds no usable process id, -1 when it cannot be read.
// In a directory others can write, only a file of root's that passes VLIBCFileOpenTrusted is read;
// any other counts as missing (-1).
int32_t VLIBCProcPidFileRead(const char *szPath);

// Sends i32Signal to the process named by the pid file: 0, or -1 with 0x0D00 (NULL path, negative
// signal), 0x0900 (no process id above 0 in the file) or 0x8100 (kill failed).
int32_t VLIBCProcSignalByPidFile(const char *szPath, int32_t i32Signal);

// 1 when the process named by the pid file can be signalled by this process, else 0.
int32_t VLIBCProcAliveByPidFile(const char *szPath);
