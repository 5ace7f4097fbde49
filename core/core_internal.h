// Internal helpers of the core library.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core.h"

// Records a failure with the recording source's own file name and line, as callers print them.
#define VLIBC_ERR(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

namespace vlibc {
// The calling thread's failure record (defined beside VLIBCErrSet).
VLIBErrState &ErrState();

// Heap text released with free(), e.g. the copies taken before a block is replaced.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using UniqueText = std::unique_ptr<char, FreeDeleter>;

// The process's file-creation mask, without changing it for good (the program runs in a single
// thread: the short change is seen by nobody).
mode_t CurrentUmask();

// The paths a refusing site has already logged (VLIBCPathsLogged, shared with the command).
using PathsLogged = VLIBCPathsLogged;
} // namespace vlibc

#include <sys/types.h>

namespace vlibc {
// Credential switching and process spawning share these.

// A buffer for getpwuid_r and getpwnam_r of the size the system asks for (16384 bytes when it names
// none), that size stored in cbBuf. Empty, with the failure logged, when it cannot be allocated.
UniqueText PasswdBuffer(long &cbBuf);

// Switches to the owner of the open file fd, as CredentialsSwitchByExecutable with links followed;
// szPath names it in messages.
int CredentialsSwitchByExecutableFd(int fd, const char *szPath);

// Runs szPath as the owner of its file: opens it once, switches to the owner found by fstat on that
// descriptor and executes the same descriptor, so the file cannot be swapped in between. Returns
// only when the program could not be run.
void ExecvAsOwner(const char *szPath, char *const rgszArgv[]);

// VLIBCProcSignalsDefault, with every stop signal ignored also outside a hold when fIgnoreAll.
void ChildStopSignals(bool fIgnoreAll);

// Puts "/dev/null" on descriptors 0, 1 and 2; leaves them as they are when it cannot be opened.
void StdioToDevNull();

// waitpid(pid, piStatus, 0) repeated while it is interrupted.
pid_t WaitPidRetry(pid_t pid, int *piStatus);

// The words of the trust family's reasons (trust_reason.cpp), for a core check that words its own
// refusal: one wording of why wherever a file or directory is refused.
std::string ReasonOwner(uid_t uid);      // "it is owned by uid N"
std::string ReasonWriters(mode_t mode);  // "others can write it, mode 0777"
std::string ReasonStatusUnread(int err); // "its status cannot be read: <the error's text>"
} // namespace vlibc
